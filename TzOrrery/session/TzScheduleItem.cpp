/*
 * Binds the schedule's list, change and delete replies to hints and lets one list hold two record
 * types. ParseScheduleRecord picks the type for incoming records, while the URL handler makes new
 * ones.
 */
#include "TzOrrery/session/TzScheduleItem.h"

#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/records/AutoGetSievemark.h"
#include "common/records/SchedulerItem.h"

namespace {

// Tries the user fetch first and the category download second; null means the message held
// neither.
std::unique_ptr<CTzObject> ParseScheduleRecord(const CTzMessage& message) {
  if (auto item = ParseObjectMessage<CSchedulerItem>(message)) return item;
  return ParseObjectMessage<CAutoGetSievemark>(message);
}

}  // namespace

CTzScheduleItem::CTzScheduleItem(CTzMachine& session)
    : CTzMachineItem(session, kNodeTzschedule, orrery_strings::kCaptionTzschedule,
                     orrery_resources::kNodeImageTzschedule, orrery_strings::kDescTzschedule,
                     config_code::kListSchedule) {
  TakeRecordsWith(&ParseScheduleRecord, config_code::kReplyScheduleItem, config_code::kReplyScheduleChanged,
                  config_code::kReplyScheduleDeleted, kHintScheduleAdded, kHintScheduleChanged,
                  kHintScheduleDeleted);
  SetSendCodes(kAdd, kChange, kDelete);
  AddMenuEntry(1025, orrery_strings::kMenuNewScheduleItem);
  AddMenuEntry(1026, orrery_strings::kMenuScheduleSievemark);
  // Only name and address are filled in; every other field keeps the value its constructor gave
  // it.
  AcceptUrlsAs([](const std::string& title, const std::string& url) {
    auto item = std::make_unique<CSchedulerItem>();
    item->m_name = title;
    item->m_url = url;
    return std::unique_ptr<CTzObject>(std::move(item));
  });
}

bool CTzScheduleItem::RunNow(const CTzObject& record) {
  // Only a positive send result counts as success.
  return GetSession().SendObjectMessage(record, kRunNow) > 0;
}

void CTzScheduleItem::PrepareNew(CTzObject&) {
  // Resets the page that the previous editor left behind, so it does not carry over to a new item.
  EditorPage().Set(0);
}

// One page object, made on the first call, serves all instances of the node.
CRememberedPage& CTzScheduleItem::EditorPage() {
  static CRememberedPage page;
  return page;
}
