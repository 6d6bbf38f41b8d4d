#pragma once

#include "common/records/RecordsScope.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/records/DataFile.h"
#include "common/records/ErrorSink.h"
#include "common/records/FileOps.h"
#include "common/records/IPMask.h"
#include "common/records/RecordHandles.h"
#include "common/records/TzObject.h"
#include "platform/archive/Archive.h"
#include "platform/thread/CriticalSection.h"

// A list of peer address ranges kept in one data file and edited by remote peers: the
// engine's IP masks and the link engine's monitor ranges. `Range` is the record; `Lower`
// and `Upper` name its two dotted addresses. The derived list gives the verbs its protocol
// uses and its defaults; the list itself does the rest the same way for both.
//
// Each stored range carries a handle from the owner's counter (loaded ranges get fresh
// ones), by which peers name it in change and delete requests. Edits return copies of what
// they stored, so that the caller can announce them without holding the list's lock.
//
// Ranges compare as 32-bit numbers, the first octet highest (lower <= peer <= upper). An
// edit takes only dotted addresses and never grows the list past kMaxRanges; a range read
// from the file whose addresses do not parse admits nobody.
//
// The file is the list's version, the count and the records without class tags; a count
// above kMaxRanges is a damaged file. Every operation takes the list's own lock.
template <class Range, std::string Range::*Lower, std::string Range::*Upper>
class CAddressRangeList {
 public:
  static constexpr uint32_t kFileVersion = 1;
  // The most ranges a list holds: a peer cannot grow the file without bound, and a file
  // that counts more is damaged.
  static constexpr size_t kMaxRanges = 4096;

  CAddressRangeList(const CAddressRangeList&) = delete;
  CAddressRangeList& operator=(const CAddressRangeList&) = delete;

  // Reads the file by the data-file pattern: a damaged file goes to ".Bad" and its backup is
  // loaded, and nothing read from the damaged file is kept. No file and no backup: the
  // defaults, saved at once. Neither usable: the defaults, unsaved, so that the files stay
  // for inspection (an empty list would admit everyone). A good file with no ranges is an
  // empty list.
  void Load() {
    tz::CriticalSection::Lock lock(m_lock);
    std::vector<std::unique_ptr<Range>> loaded;
    const CDataFile::LoadResult result = m_file.Load([&](tz::Archive& ar) {
      // A fresh list per attempt: what a damaged file held never mixes with its backup.
      loaded.clear();
      const uint32_t count = ReadListHeader(ar);
      if (count > kMaxRanges) {
        throw tz::ArchiveError(tz::ArchiveError::Kind::kBadData, "more address ranges than a list holds");
      }
      for (uint32_t i = 0; i < count; ++i) {
        auto range = std::make_unique<Range>();
        range->Serialize(ar);
        loaded.push_back(std::move(range));
      }
    });
    switch (result) {
      case CDataFile::LoadResult::kLoaded:
        m_entries.clear();
        for (auto& range : loaded) m_entries.push_back(MakeEntry(std::move(range)));
        break;
      case CDataFile::LoadResult::kMissing:
        if (m_entries.empty()) {
          SetDefaultsLocked();
          SaveLocked();
        }
        break;
      case CDataFile::LoadResult::kFailed:
        if (m_entries.empty()) SetDefaultsLocked();
        break;
    }
  }

  // Writes the file, the previous one kept as ".Backup". A failure is reported to the sink
  // and kept as GetLastFileError; false then.
  bool Save() {
    tz::CriticalSection::Lock lock(m_lock);
    return SaveLocked();
  }

  // Stores the received range under a new handle and saves; a copy of the stored range (its
  // object id is the handle), or null when there is no range, an address is not dotted or
  // the list is full.
  std::unique_ptr<Range> Add(std::unique_ptr<Range> received) {
    if (!received || !IsDotted(*received)) return nullptr;
    tz::CriticalSection::Lock lock(m_lock);
    if (m_entries.size() >= kMaxRanges) return nullptr;
    m_entries.push_back(MakeEntry(std::move(received)));
    auto stored = std::make_unique<Range>(*m_entries.back().range);
    SaveLocked();
    return stored;
  }

  // The stored range whose handle is the received object id takes the received fields and
  // keeps its handle; saves. A copy of the stored range, or null when no range has that
  // handle or an address is not dotted.
  std::unique_ptr<Range> Change(const Range& received) {
    if (!IsDotted(received)) return nullptr;
    tz::CriticalSection::Lock lock(m_lock);
    Entry* entry = FindLocked(received.GetObjectId());
    if (!entry) return nullptr;
    const uint32_t handle = entry->range->GetObjectId();
    entry->range->Assign(received);
    entry->range->SetObjectId(handle);  // the stored range keeps its identity
    Compile(*entry);
    auto stored = std::make_unique<Range>(*entry->range);
    SaveLocked();
    return stored;
  }

  // Calls `visit` for every range in list order, under the lock; `visit` may send.
  void ForEach(const std::function<void(const Range& range)>& visit) const {
    tz::CriticalSection::Lock lock(m_lock);
    for (const Entry& entry : m_entries) visit(*entry.range);
  }
  std::vector<Range> GetAll() const {
    std::vector<Range> all;
    ForEach([&](const Range& range) { all.push_back(range); });
    return all;
  }
  size_t GetCount() const {
    tz::CriticalSection::Lock lock(m_lock);
    return m_entries.size();
  }

  // Addresses as numbers with the first octet highest: lower <= address <= upper.
  static bool IsInRange(uint32_t lower, uint32_t upper, uint32_t address) {
    return lower <= address && address <= upper;
  }

  // The data-file pattern's failure cause of the last load or save, 0 after a success.
  int32_t GetLastFileError() const {
    tz::CriticalSection::Lock lock(m_lock);
    return m_file.GetFailed();
  }
  const std::string& GetPath() const { return m_file.GetPath(); }

 protected:
  // Loads `path` at once; `defaults` is what a list without a usable file holds. `sink` may
  // be null (nothing is reported); `ops` null means the real files.
  CAddressRangeList(std::string path, CRecordHandles& handles, std::vector<Range> defaults, CErrorSink* sink,
                    CFileOps* ops)
      : m_file(std::move(path), sink, ops), m_handles(handles), m_defaults(std::move(defaults)) {
    Load();
  }
  // Saves the file.
  ~CAddressRangeList() {
    tz::CriticalSection::Lock lock(m_lock);
    SaveLocked();
  }

  // Removes the range with that handle and saves; the handle, or 0 when none had it.
  uint32_t RemoveRange(uint32_t handle) {
    tz::CriticalSection::Lock lock(m_lock);
    Entry* entry = FindLocked(handle);
    if (!entry) return 0;
    m_entries.erase(m_entries.begin() + (entry - m_entries.data()));
    SaveLocked();
    return handle;
  }

  // Every peer while the list is empty; else a dotted peer that lies in a range.
  bool ContainsPeer(const std::string& dotted) const {
    tz::CriticalSection::Lock lock(m_lock);
    if (m_entries.empty()) return true;
    uint32_t address = 0;
    if (!CIPMask::ParseAddress(dotted, &address)) return false;
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
      return entry.valid && IsInRange(entry.lower, entry.upper, address);
    });
  }

 private:
  struct Entry {
    std::unique_ptr<Range> range;
    // The range as numbers; a range with an address that does not parse admits nobody.
    bool valid = false;
    uint32_t lower = 0;
    uint32_t upper = 0;
  };

  static void Compile(Entry& entry) {
    entry.valid = CIPMask::ParseAddress((*entry.range).*Lower, &entry.lower) &&
                  CIPMask::ParseAddress((*entry.range).*Upper, &entry.upper);
  }
  static bool IsDotted(const Range& range) {
    uint32_t address = 0;
    return CIPMask::ParseAddress(range.*Lower, &address) && CIPMask::ParseAddress(range.*Upper, &address);
  }
  Entry MakeEntry(std::unique_ptr<Range> range) {
    range->SetObjectId(m_handles.Next());
    Entry entry;
    entry.range = std::move(range);
    Compile(entry);
    return entry;
  }
  void SetDefaultsLocked() {
    m_entries.clear();
    for (const Range& range : m_defaults) m_entries.push_back(MakeEntry(std::make_unique<Range>(range)));
  }
  bool SaveLocked() {
    return m_file.Save([&](tz::Archive& ar) {
      WriteListHeader(ar, kFileVersion, m_entries.size());
      for (const Entry& entry : m_entries) entry.range->Serialize(ar);
    });
  }
  Entry* FindLocked(uint32_t handle) {
    if (handle == 0) return nullptr;
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const Entry& entry) { return entry.range->GetObjectId() == handle; });
    return it == m_entries.end() ? nullptr : &*it;
  }

  CDataFile m_file;
  CRecordHandles& m_handles;
  const std::vector<Range> m_defaults;
  mutable tz::CriticalSection m_lock;
  std::vector<Entry> m_entries;
};
