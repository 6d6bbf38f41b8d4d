#pragma once

#include "engine/control/ControlScope.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/records/DataFile.h"
#include "common/records/ErrorSink.h"
#include "common/records/FileOps.h"
#include "common/records/IPMask.h"
#include "common/records/RecordHandles.h"
#include "platform/thread/CriticalSection.h"

// The address ranges whose peers the engine serves, kept in the ".IPMasks" data file and
// edited by managers. Every configuration connection and every browser connection passes
// IsAllowed first.
//
// Each stored range carries a handle from the engine's counter (loaded ranges get fresh
// ones); managers name ranges by it in change and delete requests. Edits return copies of
// what they stored, so that the caller can announce them without holding the list's lock.
//
// Thread safety: every operation takes the list's own lock. In the engine's lock order it
// comes after a configuration connection's receive lock and before the browser-socket list
// lock, the client-array lock and any connection's send lock, so ForEach may send.
class CIPMaskList {
 public:
  // True for the addresses of this machine (127.0.0.0/8 and its own addresses).
  using LocalAddressTest = std::function<bool(const std::string& dotted)>;

  static constexpr uint32_t kFileVersion = 1;

  // Loads `path` at once (Load). `sink` may be null; `ops` null means the real files.
  CIPMaskList(std::string path, CRecordHandles& handles, LocalAddressTest isLocal, CErrorSink* sink,
              CFileOps* ops = nullptr);
  // Saves the file.
  ~CIPMaskList();
  CIPMaskList(const CIPMaskList&) = delete;
  CIPMaskList& operator=(const CIPMaskList&) = delete;

  // The three private ranges that a new engine starts with, and that it falls back to when
  // neither the file nor its backup can be read (an empty list would admit everyone).
  static std::vector<CIPMask> DefaultRanges();

  // Reads the file by the data-file pattern (a bad file is set aside as ".Bad" and its
  // backup loaded in its place). No file and no backup: the defaults, saved at once.
  // Unreadable with no usable backup: the defaults, not saved, so that the file stays for
  // inspection. A file that holds no ranges is an empty list.
  void Load();
  // Writes the file, the previous one kept as ".Backup". A failure is reported to the sink
  // and kept as GetLastFileError; false then.
  bool Save();

  // Stores the received range with a new handle, saves, and returns a copy of the stored
  // range (its object id is the handle).
  std::unique_ptr<CIPMask> Add(std::unique_ptr<CIPMask> received);
  // Copies the received range into the stored one whose handle is the received object id,
  // saves, and returns a copy of the stored range; null when no range has that handle.
  std::unique_ptr<CIPMask> Change(const CIPMask& received);
  // Removes the range with that handle and saves; returns the handle, 0 when none had it.
  uint32_t Delete(uint32_t handle);

  // Calls `visit` for every range in list order, under the lock (the list request).
  void ForEach(const std::function<void(const CIPMask& mask)>& visit) const;
  std::vector<CIPMask> GetAll() const;
  size_t GetCount() const;

  // The admission test: every peer while the list is empty, this machine always, else a
  // peer whose address lies in one of the ranges. Text that is not a dotted address is
  // refused (unless the list is empty). `isLocal`, when given, is set to whether the
  // address is this machine's, whatever the answer.
  bool IsAllowed(const std::string& dotted, bool* isLocal = nullptr) const;
  // Addresses as numbers with the first octet highest: from <= address <= to.
  static bool IsInRange(uint32_t from, uint32_t to, uint32_t address);

  // The data-file pattern's failure cause of the last load or save, 0 after a success.
  int32_t GetLastFileError() const;
  const std::string& GetPath() const { return m_file.GetPath(); }

 private:
  struct Entry {
    std::unique_ptr<CIPMask> mask;
    // The range as numbers; a range with an address that does not parse admits nobody.
    bool valid = false;
    uint32_t from = 0;
    uint32_t to = 0;
  };
  static void Compile(Entry& entry);
  Entry MakeEntry(std::unique_ptr<CIPMask> mask);
  void SetDefaultsLocked();
  bool SaveLocked();
  Entry* FindLocked(uint32_t handle);

  CDataFile m_file;
  CRecordHandles& m_handles;
  LocalAddressTest m_isLocal;

  mutable tz::CriticalSection m_lock;
  std::vector<Entry> m_entries;
};
