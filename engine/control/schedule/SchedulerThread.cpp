/*
 * Runs a list of scheduled items from a timer on a thread of its own and keeps the list in a data
 * file. Each tick asks the items for their state and starts, repeats or removes them, while other
 * threads edit the list or deliver results under the same lock. Edits and removals save at once;
 * runs started by the timer and results only mark the list dirty, and a later tick writes it.
 */
#include "engine/control/schedule/SchedulerThread.h"

#include <algorithm>
#include <utility>

#include "common/records/AutoGetSievemark.h"
#include "platform/core/Clock.h"

CSchedulerThread::CSchedulerThread(std::string path, CRecordHandles& handles, CSchedulerHost& host,
                                   CErrorSink* sink, CFileOps* ops)
    : m_file(std::move(path), sink, ops), m_handles(handles), m_host(host) {
  // Loaded before the thread starts, so that the first tick already finds the items.
  Load();
  Start();
}

CSchedulerThread::~CSchedulerThread() {
  // The thread is stopped before the lock is taken, since a tick in progress needs that lock to
  // finish.
  Stop();
  tz::CriticalSection::Lock lock(m_lock);
  if (m_dirty) SaveLocked();
  m_items.clear();
}

std::unique_ptr<CSchedulerItem> CSchedulerThread::CopyOf(const CSchedulerItem& item) {
  // The derived class is asked for first, because a copy made as CSchedulerItem would lose its
  // part.
  if (const auto* list = dynamic_cast<const CAutoGetSievemark*>(&item))
    return std::make_unique<CAutoGetSievemark>(*list);
  return std::make_unique<CSchedulerItem>(item);
}

void CSchedulerThread::Load() {
  tz::CriticalSection::Lock lock(m_lock);
  Items loaded;
  const CDataFile::LoadResult result = m_file.Load([&](tz::Archive& ar) {
    // A fresh list per attempt: what a failed attempt read is dropped.
    loaded.clear();
    for (auto& item : ReadRecordList<CSchedulerItem>(ar)) {
      // The reader makes plain items. One of kind 1 is rebuilt from its bytes as a
      // CAutoGetSievemark, so that later casts, as in CopyOf, find that class.
      if (item->m_kind == 1) {
        auto list = std::make_unique<CAutoGetSievemark>();
        list->FromBytes(item->ToBytes());
        loaded.push_back(std::move(list));
      } else {
        loaded.push_back(std::move(item));
      }
    }
  });
  m_items.clear();
  m_lastFileError = m_file.GetFailed();
  if (result != CDataFile::LoadResult::kLoaded) return;
  for (auto& item : loaded) {
    item->SetObjectId(m_handles.Next());
    m_items.push_back(std::move(item));
  }
}

bool CSchedulerThread::SaveLocked() {
  const bool saved = m_file.Save([&](tz::Archive& ar) { WriteRecordList(ar, kFileVersion, m_items); });
  m_lastFileError = m_file.GetFailed();
  // After a failure a dirty list stays dirty and keeps its old tick, so once the interval is over
  // the timer tries again on its next pass.
  if (saved) {
    m_dirty = false;
    m_lastSaveTick = tz::Tick();
  }
  return saved;
}

bool CSchedulerThread::Save() {
  tz::CriticalSection::Lock lock(m_lock);
  return SaveLocked();
}

// The interval runs from the first change, so later ones cannot put the save off: changes at ticks
// 1000 and 200000 are both written once the clock has passed 301000.
void CSchedulerThread::MarkDirtyLocked() {
  // The save waits its interval from the first change after a clean state.
  if (!m_dirty) m_lastSaveTick = tz::Tick();
  m_dirty = true;
}

void CSchedulerThread::MarkDirty() {
  tz::CriticalSection::Lock lock(m_lock);
  MarkDirtyLocked();
}

CSchedulerThread::Items::iterator CSchedulerThread::FindLocked(uint32_t handle) {
  // Zero means no item, so it must not find one that has no handle.
  if (handle == 0) return m_items.end();
  return std::find_if(m_items.begin(), m_items.end(), [&](const std::unique_ptr<CSchedulerItem>& item) {
    return item->GetObjectId() == handle;
  });
}

void CSchedulerThread::ForEach(const std::function<void(const CSchedulerItem& item)>& visit) const {
  tz::CriticalSection::Lock lock(m_lock);
  for (const auto& item : m_items) visit(*item);
}

std::unique_ptr<CSchedulerItem> CSchedulerThread::Add(std::unique_ptr<CSchedulerItem> received) {
  tz::CriticalSection::Lock lock(m_lock);
  received->SetObjectId(m_handles.Next());
  received->ResetRunState();
  received->ResetSchedule();
  m_items.push_back(std::move(received));
  // `received` is empty after the move, so the copy comes from the stored item.
  auto stored = CopyOf(*m_items.back());
  SaveLocked();
  return stored;
}

std::unique_ptr<CSchedulerItem> CSchedulerThread::Change(const CSchedulerItem& received) {
  tz::CriticalSection::Lock lock(m_lock);
  auto it = FindLocked(received.GetObjectId());
  if (it == m_items.end()) return nullptr;
  CSchedulerItem& item = **it;
  // Both values are read before FromBytes writes the received fields over them. The handle is put
  // back and the last run goes to ResetSchedule.
  const uint32_t handle = item.GetObjectId();
  const int64_t lastRun = item.m_lastRun;
  // By bytes, so that either class may carry the fields into the stored item.
  item.FromBytes(received.ToBytes());
  item.SetObjectId(handle);
  item.ResetRunState();
  item.ResetSchedule(lastRun);
  auto stored = CopyOf(item);
  SaveLocked();
  return stored;
}

uint32_t CSchedulerThread::Delete(uint32_t handle) {
  tz::CriticalSection::Lock lock(m_lock);
  auto it = FindLocked(handle);
  if (it == m_items.end()) return 0;
  m_items.erase(it);
  SaveLocked();
  // The removal is not announced here, unlike the timer's; the handle tells the caller which item
  // went.
  return handle;
}

std::unique_ptr<CSchedulerItem> CSchedulerThread::RunNow(uint32_t handle) {
  tz::CriticalSection::Lock lock(m_lock);
  auto it = FindLocked(handle);
  if (it == m_items.end()) return nullptr;
  (*it)->StartRun(m_host, false);
  // Copied after StartRun, so that the caller gets the item as the start left it.
  auto stored = CopyOf(**it);
  SaveLocked();
  return stored;
}

void CSchedulerThread::SetResult(uint32_t handle, const std::string& text, int32_t code) {
  tz::CriticalSection::Lock lock(m_lock);
  auto it = FindLocked(handle);
  if (it == m_items.end()) return;
  CSchedulerItem& item = **it;
  item.m_resultTime = tz::WallTime();
  item.m_resultText = text;
  item.m_resultCode = code;
  MarkDirtyLocked();
  // Still under the lock, so the item cannot be deleted while it is being announced.
  m_host.BroadcastItemChanged(item);
}

void CSchedulerThread::TimerTick() {
  tz::CriticalSection::Lock lock(m_lock);
  // The iterator is advanced at the end of the body, because erasing a finished item already
  // yields the next one.
  for (auto it = m_items.begin(); it != m_items.end();) {
    CSchedulerItem& item = **it;
    switch (item.GetState()) {
      case CSchedulerItem::kDue:
        MarkDirtyLocked();
        item.StartRun(m_host);
        break;
      case CSchedulerItem::kRepeatDue:
        MarkDirtyLocked();
        item.RepeatTick(m_host);
        break;
      case CSchedulerItem::kFinished: {
        MarkDirtyLocked();
        // Announced before the erase, which destroys the item that the handle and class name are
        // read from.
        m_host.BroadcastItemDeleted(item.GetObjectId(), item.GetClassName());
        it = m_items.erase(it);
        SaveLocked();
        continue;
      }
      default:
        break;
    }
    ++it;
  }
  // Checked after the walk, so that changes made in this tick count too. A clean list is not
  // written.
  if (m_dirty && tz::TickDiff(tz::Tick(), m_lastSaveTick) > kSaveAfterMs) SaveLocked();
}

size_t CSchedulerThread::GetCount() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_items.size();
}

bool CSchedulerThread::IsDirty() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_dirty;
}

int32_t CSchedulerThread::GetLastFileError() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_lastFileError;
}

void CSchedulerThread::OnStart() {
  SetTimer(kTimerId, kTimerMs);
}

void CSchedulerThread::OnTimer(uint32_t timerId) {
  if (timerId == kTimerId) TimerTick();
}

void CSchedulerThread::OnExit() {
  KillTimer(kTimerId);
}
