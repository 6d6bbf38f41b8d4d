#pragma once

#include "engine/control/schedule/ControlScheduleScope.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/records/DataFile.h"
#include "common/records/ErrorSink.h"
#include "common/records/FileOps.h"
#include "common/records/RecordHandles.h"
#include "common/records/SchedulerHost.h"
#include "common/records/SchedulerItem.h"
#include "platform/thread/CriticalSection.h"
#include "platform/thread/MessageThread.h"

// The engine's schedule: the items (user fetches and the category-list download) on a
// thread of their own that looks at them every second, kept in the ".SCH" data file.
//
// Each stored item carries a handle from the engine's counter (loaded items get fresh ones),
// so a late result or request for an item that is gone finds nothing. Edits return copies of
// what was stored (of the stored item's own class).
//
// Thread safety: every operation takes the schedule's lock; the item's announcements and its
// URL queue are called under it (the lock comes before the configuration server's locks).
// The edits run on the engine thread, the timer on this thread, SetResult on fetch threads.
class CSchedulerThread final : public tz::MessageThread {
 public:
  static constexpr uint32_t kFileVersion = 1;
  static constexpr uint32_t kTimerId = 1;
  static constexpr uint32_t kTimerMs = 1000;
  // A schedule changed by its own runs is written at most this often.
  static constexpr uint32_t kSaveAfterMs = 300000;

  // Loads `path`, then starts the thread. `sink` may be null; `ops` null means the real files.
  CSchedulerThread(std::string path, CRecordHandles& handles, CSchedulerHost& host, CErrorSink* sink,
                   CFileOps* ops = nullptr);
  // Stops the thread when it still runs; saves the file when it is dirty.
  ~CSchedulerThread() override;

  // Reads the file by the data-file pattern; what it cannot read leaves the schedule empty.
  void Load();
  bool Save();
  // The schedule changed and is saved at the next save tick. Kept though nothing outside the
  // thread calls it today: its own changes mark it under the lock they hold already.
  void MarkDirty();

  void ForEach(const std::function<void(const CSchedulerItem& item)>& visit) const;
  std::unique_ptr<CSchedulerItem> Add(std::unique_ptr<CSchedulerItem> received);
  // Null for an unknown handle. The stored item keeps its class and its last run; its
  // schedule starts again from its start time.
  std::unique_ptr<CSchedulerItem> Change(const CSchedulerItem& received);
  uint32_t Delete(uint32_t handle);
  // Starts the stored item now; the caller announces the copy. Null for an unknown handle.
  std::unique_ptr<CSchedulerItem> RunNow(uint32_t handle);
  // The outcome of the item's fetch; nothing for an unknown handle.
  void SetResult(uint32_t handle, const std::string& text, int32_t code);

  // What the timer does every second.
  void TimerTick();

  size_t GetCount() const;
  bool IsDirty() const;
  int32_t GetLastFileError() const;
  const std::string& GetPath() const { return m_file.GetPath(); }

  // A copy of the item of its own class.
  static std::unique_ptr<CSchedulerItem> CopyOf(const CSchedulerItem& item);

 protected:
  void OnStart() override;
  void OnTimer(uint32_t timerId) override;
  void OnExit() override;

 private:
  using Items = std::vector<std::unique_ptr<CSchedulerItem>>;
  Items::iterator FindLocked(uint32_t handle);
  bool SaveLocked();
  void MarkDirtyLocked();

  CDataFile m_file;
  CRecordHandles& m_handles;
  CSchedulerHost& m_host;

  mutable tz::CriticalSection m_lock;
  Items m_items;
  bool m_dirty = false;
  uint32_t m_lastSaveTick = 0;
  int32_t m_lastFileError = 0;
};
