#pragma once

#include "TzOrrery/TzMachineItem.h"

// The Tzschedule node: the engine's schedule, user fetches (CSchedulerItem) and the
// category-list download (CAutoGetSievemark, kind 1) in one list.
class CTzScheduleItem : public CTzMachineItem {
 public:
  static constexpr int32_t kAdd = 10;
  static constexpr int32_t kChange = 11;
  static constexpr int32_t kDelete = 12;
  static constexpr int32_t kRunNow = 13;

  explicit CTzScheduleItem(CTzMachine& session);

  bool RunNow(const CTzObject& record);

 protected:
  // A new item's editor opens on its first page.
  void PrepareNew(CTzObject& record) override;
};
