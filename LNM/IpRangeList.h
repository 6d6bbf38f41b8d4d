#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LNM/shared/IpRange.h"
#include "common/records/DataFile.h"
#include "common/records/FileOps.h"
#include "common/records/RecordHandles.h"
#include "platform/thread/CriticalSection.h"

// The address ranges whose monitors the link engine admits, kept in "LNM.IpRanges" and
// edited by monitors. Each stored range carries a handle from the engine's counter (loaded
// ranges get fresh ones), by which monitors name it in change and remove requests.
//
// Ranges are compared as 32-bit numbers (lower <= peer <= upper). Only dotted addresses
// are taken from monitors; a range read from the file whose addresses do not parse admits
// nobody.
//
// Every operation takes the list's lock; all of them run on the engine thread.
class CIpRangeList {
 public:
  static constexpr uint32_t kFileVersion = 1;
  // The most ranges a list holds; a file that counts more is damaged.
  static constexpr size_t kMaxRanges = 4096;

  // Loads `path` at once. `sink` may be null (nothing is reported); `ops` null means the
  // real files.
  CIpRangeList(std::string path, CRecordHandles& handles, CErrorSink* sink = nullptr,
               CFileOps* ops = nullptr);
  // Saves the file.
  ~CIpRangeList();
  CIpRangeList(const CIpRangeList&) = delete;
  CIpRangeList& operator=(const CIpRangeList&) = delete;

  // The loopback address and the three private blocks, lower to upper.
  static std::vector<CIpRange> DefaultRanges();

  // Reads the file by the data-file pattern: a damaged file goes to ".Bad" and its backup is
  // loaded, and nothing read from the damaged file is kept. No file and no backup: the
  // defaults, saved at once. Neither usable: the defaults, unsaved, so the files stay for
  // inspection. A good file with no ranges is an empty list, which admits everyone.
  void Load();
  bool Save();

  // Stores the range under a new handle and saves; a copy of the stored range, or null
  // when an address is not dotted or the list is full.
  std::unique_ptr<CIpRange> Add(std::unique_ptr<CIpRange> received);
  // Copies the addresses into the stored range that the received id names and saves; a
  // copy of the stored range, or null when none has that id or an address is not dotted.
  std::unique_ptr<CIpRange> Change(const CIpRange& received);
  // Removes the range with that handle and saves; the handle, or 0 when none had it.
  uint32_t Remove(uint32_t handle);

  // In list order, under the lock; `visit` may send.
  void ForEach(const std::function<void(const CIpRange& range)>& visit) const;
  std::vector<CIpRange> GetAll() const;
  size_t GetCount() const;

  // Every peer while the list is empty; else a peer whose dotted address lies in a range.
  bool IsAdmitted(const std::string& dotted) const;

  // The failure cause of the last load or save, 0 after a success.
  int32_t GetLastFileError() const;
  const std::string& GetPath() const { return m_file.GetPath(); }

 private:
  struct Entry {
    std::unique_ptr<CIpRange> range;
    bool valid = false;
    uint32_t lower = 0;
    uint32_t upper = 0;
  };
  static void Compile(Entry& entry);
  static bool IsDotted(const CIpRange& range);
  Entry MakeEntry(std::unique_ptr<CIpRange> range);
  void SetDefaultsLocked();
  bool SaveLocked();
  Entry* FindLocked(uint32_t handle);

  CDataFile m_file;
  CRecordHandles& m_handles;
  mutable tz::CriticalSection m_lock;
  std::vector<Entry> m_entries;
};
