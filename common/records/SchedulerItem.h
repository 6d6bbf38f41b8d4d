#pragma once

#include "common/records/RecordsScope.h"

#include <cstdint>
#include <string>

#include "common/records/TzObject.h"

class CSchedulerHost;

// One entry of the engine's schedule: a URL fetched with its linked pages to a depth, daily,
// weekly, monthly or once, optionally repeating within a window after each start. Kind 0 is
// a user's fetch, kinds 1 and 2 download the category lists.
//
// Times are seconds since 1970 (UTC); every date step is taken on calendar fields in local
// time, so a run at 06:30 stays at 06:30 across a change to or from summer time.
//
// The run state is not stored: construction, loading and every change reset it.
class CSchedulerItem : public CTzObject {
  TZ_DECLARE_RECORD(CSchedulerItem)

 public:
  static constexpr uint32_t kVersion = 5;

  enum ScheduleType : int32_t { kDaily = 0, kWeekly = 1, kMonthly = 2, kOnce = 3 };
  enum State : int32_t { kDue = 1, kRepeatDue = 3, kFinished = 4, kNotDue = 5 };
  enum RunningState : int32_t { kIdle = 0, kRunning = 2 };

  // 2037-01-18 00:00 local time: "never again".
  static int64_t NeverTime();
  // 1971-01-01 00:00 local time: "not yet".
  static int64_t NotYetTime();

  CSchedulerItem() : CSchedulerItem(0) {}
  explicit CSchedulerItem(int32_t kind);

  void Serialize(tz::Archive& ar) override;

  // The due test at the wall time; moves the next run on when it answers kDue.
  int32_t GetState();
  // Starts a run now (due, or run at once). `announce` sends the item to the managers when
  // the run has started; a caller that announces the item itself passes false.
  void StartRun(CSchedulerHost& host, bool announce = true);
  void RepeatTick(CSchedulerHost& host);
  virtual void Run(CSchedulerHost& host, bool announce = true);
  // The schedule starts again from the start time.
  void ResetSchedule();
  void ResetSchedule(int64_t lastRun);
  // Back to idle, not repeating, armed, not finished.
  void ResetRunState();

  // Serialized fields, in their order.
  int32_t m_hasRun = 0;
  int32_t m_depth = 3;
  int64_t m_lastRun = 0;
  int64_t m_nextRun = 0;
  std::string m_name;
  std::string m_description;
  std::string m_url = "http://";
  int32_t m_enabled = 1;
  int32_t m_deleteWhenDone = 0;
  int32_t m_scheduleType = kOnce;
  int64_t m_start = 0;
  int32_t m_everyNDays = 1;
  int32_t m_weekdayMask = 2;
  int32_t m_everyNWeeks = 1;
  int32_t m_weekday = 2;
  int32_t m_byDay = 1;
  int32_t m_day = 1;
  int32_t m_ordinal = 0;
  int32_t m_monthMask = 4095;
  int32_t m_hasEndDate = 0;
  int64_t m_endDate = 0;
  int32_t m_repeat = 0;
  int32_t m_untilMode = 0;
  int64_t m_untilTime = 0;
  int64_t m_duration = 3600;
  int64_t m_interval = 600;
  int32_t m_reserved = 0;
  int32_t m_kind = 0;
  std::string m_resultText;
  int64_t m_resultTime = 0;
  int32_t m_resultCode = 0;

  // Run state.
  int32_t m_running = kIdle;
  int64_t m_nextRepeat = 0;
  int64_t m_repeatEnd = 0;
  int32_t m_repeating = 0;
  int32_t m_armed = 1;
  int32_t m_finished = 0;

 private:
  int64_t NextDaily(int64_t now) const;
  int64_t NextWeekly(int64_t now) const;
  int64_t NextMonthly(int64_t now) const;
};
