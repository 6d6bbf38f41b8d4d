/*
 * Turns the managers' general record requests into scheduler calls, casting the received objects
 * to schedule items and passing back the copies the scheduler returns.
 */
#include "engine/control/schedule/ScheduleRecordList.h"

#include "common/records/AutoGetSievemark.h"
#include "common/records/ObjectMessage.h"
#include "engine/control/schedule/SchedulerThread.h"

std::unique_ptr<CTzObject> CScheduleRecordList::Receive(std::string_view payload) const {
  if (auto item = CObjectMessage::Receive<CSchedulerItem>(payload)) return item;
  return CObjectMessage::Receive<CAutoGetSievemark>(payload);
}

void CScheduleRecordList::ForEach(const Visitor& visit) const {
  m_scheduler.ForEach([&visit](const CSchedulerItem& item) { visit(item); });
}

std::unique_ptr<CTzObject> CScheduleRecordList::Add(std::unique_ptr<CTzObject> received) {
  // When the cast fails, `received` still owns the object and frees it. When it succeeds, both
  // pointers hold the same object until release, so nothing that can return or throw may come
  // between.
  std::unique_ptr<CSchedulerItem> item(dynamic_cast<CSchedulerItem*>(received.get()));
  if (!item) return nullptr;
  received.release();
  return m_scheduler.Add(std::move(item));
}

std::unique_ptr<CTzObject> CScheduleRecordList::Change(const CTzObject& received) {
  const auto* item = dynamic_cast<const CSchedulerItem*>(&received);
  return item ? m_scheduler.Change(*item) : nullptr;
}

uint32_t CScheduleRecordList::Delete(uint32_t handle) {
  return m_scheduler.Delete(handle);
}

std::unique_ptr<CTzObject> CScheduleRecordList::RunNow(const CTzObject& received) {
  // Only the handle of the received record is used; its other fields do not reach the stored item.
  return m_scheduler.RunNow(received.GetObjectId());
}
