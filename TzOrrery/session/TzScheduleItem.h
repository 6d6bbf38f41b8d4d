#pragma once

#include "TzOrrery/session/SessionScope.h"

#include "TzOrrery/session/TzMachineItem.h"
#include "common/pages/RememberedPage.h"
#include "common/records/ConfigCodes.h"

// The Tzschedule node: the engine's schedule, user fetches (CSchedulerItem) and the
// category-list download (CAutoGetSievemark, kind 1) in one list.
class CTzScheduleItem : public CTzMachineItem {
 public:
  static constexpr int32_t kAdd = config_code::kListSchedule + config_code::kAddAfterList;
  static constexpr int32_t kChange = config_code::kListSchedule + config_code::kChangeAfterList;
  static constexpr int32_t kDelete = config_code::kListSchedule + config_code::kDeleteAfterList;
  static constexpr int32_t kRunNow = config_code::kRunScheduledItem;

  explicit CTzScheduleItem(CTzMachine& session);

  bool RunNow(const CTzObject& record);

  // The page the scheduled item's editor opens on next, for the program's run: a new item's
  // editor opens on the first.
  static CRememberedPage& EditorPage();

 protected:
  // A new item's editor opens on its first page.
  void PrepareNew(CTzObject& record) override;
};
