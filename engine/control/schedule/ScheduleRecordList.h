#pragma once

#include "engine/control/schedule/ControlScheduleScope.h"

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/control/lists/ConfigRecordList.h"

class CSchedulerThread;

// The schedule as managers edit it: requests 9 to 13 carry a CSchedulerItem or a
// CAutoGetSievemark, told apart by the class the message names.
class CScheduleRecordList final : public CConfigRecordList {
 public:
  explicit CScheduleRecordList(CSchedulerThread& scheduler) : m_scheduler(scheduler) {}

  std::unique_ptr<CTzObject> Receive(std::string_view payload) const override;
  const char* DeletedClassName() const override { return "CSchedulerItem"; }
  void ForEach(const Visitor& visit) const override;
  std::unique_ptr<CTzObject> Add(std::unique_ptr<CTzObject> received) override;
  std::unique_ptr<CTzObject> Change(const CTzObject& received) override;
  uint32_t Delete(uint32_t handle) override;
  std::unique_ptr<CTzObject> RunNow(const CTzObject& received) override;

 private:
  CSchedulerThread& m_scheduler;
};
