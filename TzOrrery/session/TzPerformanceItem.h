#pragma once

#include "TzOrrery/session/SessionScope.h"

#include "TzOrrery/session/TzMachineItem.h"
#include "common/records/ConfigCodes.h"

// The Performance node: the engine's statistics, asked for by the performance page.
class CTzPerformanceItem : public CTzMachineItem {
 public:
  static constexpr int32_t kGetPerformance = config_code::kGetPerformance;
  static constexpr int32_t kResetPerformance = config_code::kResetCounters;

  explicit CTzPerformanceItem(CTzMachine& session);

  bool GetPerformance() { return SendCode(kGetPerformance); }
  bool ResetPerformance() { return SendCode(kResetPerformance); }
};
