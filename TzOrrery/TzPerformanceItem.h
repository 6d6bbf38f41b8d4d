#pragma once

#include "TzOrrery/TzMachineItem.h"

// The Performance node: the engine's statistics, asked for by the performance page.
class CTzPerformanceItem : public CTzMachineItem {
 public:
  static constexpr int32_t kGetPerformance = 36;
  static constexpr int32_t kResetPerformance = 37;

  explicit CTzPerformanceItem(CTzMachine& session);

  bool GetPerformance() { return SendCode(kGetPerformance); }
  bool ResetPerformance() { return SendCode(kResetPerformance); }
};
