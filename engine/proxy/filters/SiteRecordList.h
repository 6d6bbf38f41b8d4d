#pragma once

#include "engine/proxy/filters/ProxyFiltersScope.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/records/DataFile.h"
#include "common/records/ErrorSink.h"
#include "common/records/FileOps.h"
#include "common/records/RecordHandles.h"
#include "engine/proxy/filters/StoredRecords.h"
#include "platform/archive/Archive.h"

// What the per-host lists (filter sites, ad sites) share: records that managers edit, each
// carrying its handle as object id (a fresh one when added or loaded), a default record
// beside them that keeps one handle for the list's life, and one file written by the
// data-file pattern. Edits and default changes save the file at once; a derived list's
// destructor saves again.
//
// The file is the version, the default record, the count, the list's own fields (WriteExtra,
// ReadExtra) and the records.
//
// Every operation holds the list's lock; the file is written outside it, under a save lock
// taken first. Lookups made on every request read a snapshot instead: an immutable copy of
// the records that each edit, default change and load swaps in under the lock, so a reader
// holds the lock only to take the pointer and never while it walks.
template <class Record>
class CSiteRecordList {
 public:
  // Called under the list's lock: it must not call back into the list.
  using RecordSender = std::function<void(int32_t code, uint32_t handle, const CTzObject& record)>;
  // Makes `to` take what a manager may change of `from`, keeping the handle `to` has.
  using FieldCopy = void (*)(const Record& from, Record& to);

  CSiteRecordList(const CSiteRecordList&) = delete;
  CSiteRecordList& operator=(const CSiteRecordList&) = delete;

  const std::string& GetPath() const { return m_path; }
  int32_t GetLastFileError() const { return m_lastFileError.load(std::memory_order_relaxed); }

  bool Save() {
    std::lock_guard<std::mutex> saveGuard(m_saveLock);
    std::string bytes;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      tz::Archive ar;
      ar.WriteUInt32(m_fileVersion);
      m_default.Serialize(ar);
      ar.WriteUInt32(static_cast<uint32_t>(m_sites.Items().size()));
      WriteExtra(ar);
      for (const auto& site : m_sites.Items()) site->Serialize(ar);
      bytes = ar.GetBytes();
    }
    const bool saved = m_file.Save([&bytes](tz::Archive& ar) { ar.WriteBytes(bytes); });
    m_lastFileError.store(m_file.GetFailed(), std::memory_order_relaxed);
    return saved;
  }

  // Each site in order with the list's list code.
  void SendAll(const RecordSender& send) const {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sites.SendAll(m_listCode, send);
  }
  // Appends the received site under a fresh handle and saves; returns a copy of the stored
  // site (its object id is the handle). Throws std::invalid_argument for null.
  std::unique_ptr<Record> Add(std::unique_ptr<Record> site) {
    std::unique_ptr<Record> stored;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      stored = m_sites.Add(std::move(site), m_handles);
      PublishLocked();
    }
    Save();
    return stored;
  }
  // The stored site whose handle is the received record's object id takes its fields;
  // saves. A copy of the stored site; null (no change, no save) for a handle the list does
  // not hold.
  std::unique_ptr<Record> Modify(const Record& received) {
    std::unique_ptr<Record> stored;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      stored = m_sites.Modify(received, m_copy);
      if (!stored) return nullptr;
      PublishLocked();
    }
    Save();
    return stored;
  }
  // Removes the stored site with that handle and saves; the handle, 0 when none had it.
  uint32_t Delete(uint32_t handle) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (!m_sites.Remove(handle)) return 0;
      PublishLocked();
    }
    Save();
    return handle;
  }
  // The default record takes the received fields (it keeps its own handle); saves; returns
  // a copy of the new default.
  std::unique_ptr<Record> SetDefault(const Record& received) {
    std::unique_ptr<Record> stored;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_copy(received, m_default);
      stored = std::make_unique<Record>(m_default);
      PublishLocked();
    }
    Save();
    return stored;
  }
  // A copy of the default record.
  Record GetDefault() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_default;
  }

 protected:
  // `what` names the records in the report of a damaged count. The derived constructor sets
  // up its default record and then calls Load.
  CSiteRecordList(std::string path, CErrorSink* sink, CRecordHandles& handles, CFileOps* ops,
                  int32_t listCode, uint32_t fileVersion, const char* what, FieldCopy copy)
      : m_path(std::move(path)),
        m_handles(handles),
        m_file(m_path, sink, ops),
        m_listCode(listCode),
        m_fileVersion(fileVersion),
        m_what(what),
        m_copy(copy) {
    m_default.SetObjectId(m_handles.Next());
  }
  virtual ~CSiteRecordList() = default;

  // Reads the file by the data-file pattern (a bad file is set aside and its backup read);
  // when nothing can be read the list stays as it was.
  void Load() {
    std::lock_guard<std::mutex> saveGuard(m_saveLock);
    Record loadedDefault;
    std::function<void()> installExtra;
    std::vector<std::unique_ptr<Record>> loaded;
    const CDataFile::LoadResult result = m_file.Load([&](tz::Archive& ar) {
      loaded.clear();
      installExtra = ReadList(ar, loadedDefault, loaded);
    });
    m_lastFileError.store(m_file.GetFailed(), std::memory_order_relaxed);
    if (result == CDataFile::LoadResult::kLoaded) {
      for (auto& site : loaded) site->SetObjectId(m_handles.Next());
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (result == CDataFile::LoadResult::kLoaded) {
      m_copy(loadedDefault, m_default);
      if (installExtra) installExtra();
      m_sites.Items() = std::move(loaded);
    }
    // Also without a file: the derived constructor's default goes into the first snapshot.
    PublishLocked();
  }

  // The records as the last change left them.
  struct Snapshot {
    Record m_default;
    std::vector<Record> m_sites;
  };
  std::shared_ptr<const Snapshot> Current() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_snapshot;
  }

  // Reads a whole file into `loadedDefault` and `loaded` (both fresh); returns what installs
  // the list's own fields, as ReadExtra does. A list whose file has a reader of its own
  // replaces this.
  virtual std::function<void()> ReadList(tz::Archive& ar, Record& loadedDefault,
                                         std::vector<std::unique_ptr<Record>>& loaded) {
    const uint32_t version = ar.ReadUInt32();
    loadedDefault.Serialize(ar);
    const uint32_t count = ar.ReadUInt32();
    std::function<void()> installExtra = ReadExtra(ar, version);
    // A record takes at least the 8 bytes of its base part, so a count beyond that many
    // bytes left is damage, not a reason to allocate.
    if (count > ar.GetBytesLeft() / kMinRecordBytes) {
      throw tz::ArchiveError(
          tz::ArchiveError::Kind::kBadData,
          std::string(m_what) + " count " + std::to_string(count) + " exceeds the bytes left");
    }
    for (uint32_t i = 0; i < count; ++i) {
      auto site = std::make_unique<Record>();
      site->Serialize(ar);
      loaded.push_back(std::move(site));
    }
    return installExtra;
  }

  // The list's own fields after the count, written under the list's lock.
  virtual void WriteExtra(tz::Archive& /*ar*/) const {}
  // Reads them from a file of `version`; returns what installs them (under the list's
  // lock) once the whole file has been read, or nothing.
  virtual std::function<void()> ReadExtra(tz::Archive& /*ar*/, uint32_t /*version*/) { return {}; }

  mutable std::mutex m_lock;
  Record m_default;
  CStoredRecords<Record> m_sites;

 private:
  // Under m_lock, after every change of the records or the default.
  void PublishLocked() {
    auto next = std::make_shared<Snapshot>();
    next->m_default = m_default;
    next->m_sites.reserve(m_sites.Items().size());
    for (const auto& site : m_sites.Items()) next->m_sites.push_back(*site);
    m_snapshot = std::move(next);
  }

  static constexpr size_t kMinRecordBytes = 8;

  const std::string m_path;
  CRecordHandles& m_handles;
  std::mutex m_saveLock;  // taken before m_lock
  CDataFile m_file;
  std::atomic<int32_t> m_lastFileError{0};
  const int32_t m_listCode;
  const uint32_t m_fileVersion;
  const char* const m_what;
  const FieldCopy m_copy;
  std::shared_ptr<const Snapshot> m_snapshot = std::make_shared<Snapshot>();  // swapped under m_lock
};
