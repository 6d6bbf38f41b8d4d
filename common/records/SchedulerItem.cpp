/*
 * Decides when a scheduled fetch is due and drives its runs. GetState answers the due test and, on
 * kDue, has already moved m_nextRun on, so a caller that does not follow with StartRun loses that
 * run. StartRun opens the repeat window if the item has one, and RepeatTick runs the fetch again
 * until the window ends. Run hands the URL to the host and marks a delete-when-done item finished.
 */
#include "common/records/SchedulerItem.h"

#include <ctime>

#include "common/records/SchedulerHost.h"
#include "platform/core/Clock.h"

TZ_IMPLEMENT_RECORD(CSchedulerItem);

namespace {

constexpr int64_t kHour = 3600;

std::tm Local(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm fields{};
  localtime_r(&t, &fields);
  return fields;
}

// mktime settles the fields (day 32 is the next month's first, a time that a change to
// summer time skips moves on) and the summer time flag.
int64_t MakeLocal(std::tm fields) {
  fields.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&fields));
}

// month counts from 0, as in tm, but day from 1.
int64_t LocalDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return MakeLocal(fields);
}

// The date of `day` (local) at the time of day of `clock`, `addDays` days later.
int64_t AtTimeOf(const std::tm& day, const std::tm& clock, int addDays) {
  std::tm fields = day;
  fields.tm_mday += addDays;
  fields.tm_hour = clock.tm_hour;
  fields.tm_min = clock.tm_min;
  fields.tm_sec = clock.tm_sec;
  return MakeLocal(fields);
}

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month != 1) return kDays[month];
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 29 : 28;
}

// Weekday (0 Sunday) of a date, by Zeller's rule in the Gregorian calendar.
int WeekdayOf(int year, int month, int day) {
  static const int kOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // The table counts years from March, so January and February belong to the year before. For 1
  // January 2024: 2023 + 505 - 20 + 5 + 0 + 1 = 2514, and 2514 % 7 = 1, a Monday.
  if (month < 2) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[month] + day) % 7;
}

}  // namespace

int64_t CSchedulerItem::NeverTime() {
  return LocalDate(2037, 0, 18);
}

int64_t CSchedulerItem::NotYetTime() {
  return LocalDate(1971, 0, 1);
}

CSchedulerItem::CSchedulerItem(int32_t kind) : m_kind(kind) {
  const int64_t now = tz::WallTime();
  m_lastRun = NotYetTime();
  m_nextRun = now + kHour;
  m_start = now + kHour;
  m_endDate = now + kHour;
  m_untilTime = now;
  m_resultTime = m_lastRun;
  m_nextRepeat = now;
  m_repeatEnd = now;
}

void CSchedulerItem::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  const uint32_t version = ar.IoVersion(kVersion);
  ar.Io(m_hasRun);
  ar.Io(m_depth);
  ar.IoTime(m_lastRun);
  ar.IoTime(m_nextRun);
  ar.Io(m_name);
  ar.Io(m_description);
  ar.Io(m_url);
  ar.Io(m_enabled);
  ar.Io(m_deleteWhenDone);
  ar.Io(m_scheduleType);
  ar.IoTime(m_start);
  ar.Io(m_everyNDays);
  ar.Io(m_weekdayMask);
  ar.Io(m_everyNWeeks);
  ar.Io(m_weekday);
  ar.Io(m_byDay);
  ar.Io(m_day);
  ar.Io(m_ordinal);
  ar.Io(m_monthMask);
  ar.Io(m_hasEndDate);
  ar.IoTime(m_endDate);
  ar.Io(m_repeat);
  ar.Io(m_untilMode);
  ar.IoTime(m_untilTime);
  ar.IoAs<uint32_t>(m_duration);
  ar.IoAs<uint32_t>(m_interval);
  // Later versions only append fields, so an older record ends early and the remaining members
  // keep the values they had before loading.
  if (version >= 2) ar.Io(m_reserved);
  if (version >= 3) ar.Io(m_kind);
  if (version >= 4) {
    ar.Io(m_resultText);
    ar.IoTime(m_resultTime);
  }
  if (version >= 5) ar.Io(m_resultCode);
  if (ar.IsLoading()) ResetRunState();
}

// m_nextRun is left alone, so an enabled item that came due while stored is still due after
// loading.
void CSchedulerItem::ResetRunState() {
  const int64_t now = tz::WallTime();
  m_running = kIdle;
  m_nextRepeat = now;
  m_repeatEnd = now;
  m_repeating = 0;
  m_armed = 1;
  m_finished = 0;
}

// Counts from today, not from the missed date, so an item several days overdue runs once.
int64_t CSchedulerItem::NextDaily(int64_t now) const {
  // A step of 0 or less would not move the date forward and the item would stay due.
  const int days = m_everyNDays > 0 ? m_everyNDays : 1;
  return AtTimeOf(Local(now), Local(m_start), days);
}

// Takes a later day of this week, which starts on Sunday, else the first set day m_everyNWeeks
// weeks on. With mask 18 (Monday and Thursday) and a step of 2, Monday leads to Thursday, 3 days
// later; Thursday gives -4 + 1 + 14 = 11 days, a Monday.
int64_t CSchedulerItem::NextWeekly(int64_t now) const {
  const std::tm today = Local(now);
  const std::tm clock = Local(m_start);
  const int wday = today.tm_wday;
  for (int day = wday + 1; day <= 6; ++day) {
    if (m_weekdayMask & (1 << day)) return AtTimeOf(today, clock, day - wday);
  }
  // An empty mask falls back to Sunday.
  int first = 0;
  for (int day = 0; day <= 6; ++day) {
    if (m_weekdayMask & (1 << day)) {
      first = day;
      break;
    }
  }
  const int weeks = m_everyNWeeks > 0 ? m_everyNWeeks : 1;
  return AtTimeOf(today, clock, -wday + first + 7 * weeks);
}

int64_t CSchedulerItem::NextMonthly(int64_t now) const {
  const std::tm today = Local(now);
  const std::tm clock = Local(m_start);
  // Starts with next month, even if the day still lies ahead in this one; step 12 is this month a
  // year on.
  for (int step = 1; step <= 12; ++step) {
    const int index = today.tm_mon + step;
    // From November (10), step 3 gives index 13: February of the next year.
    const int year = today.tm_year + 1900 + index / 12;
    const int month = index % 12;
    if (!(m_monthMask & (1 << month))) continue;
    const int length = DaysInMonth(year, month);
    // Stays 0 when the weekday or ordinal is out of range, which skips the month.
    int day = 0;
    if (m_byDay) {
      day = m_day;
    } else if (m_weekday >= 1 && m_weekday <= 7 && m_ordinal >= 0 && m_ordinal <= 4) {
      // m_weekday is 1 for Sunday. In a month that starts on a Wednesday (3), Monday (2) gives 1 +
      // (2 - 1 - 3 + 7) % 7 = 6; ordinal 4 then gives 34, which is brought back to 27.
      const int first = 1 + (m_weekday - 1 - WeekdayOf(year, month, 1) + 7) % 7;
      day = first + 7 * m_ordinal;
      while (day > length) day -= 7;  // the last occurrence
    }
    // A month that lacks the day is skipped.
    if (day < 1 || day > length) continue;
    return LocalDate(year, month, day, clock.tm_hour, clock.tm_min, clock.tm_sec);
  }
  // No month in the mask has the day: never due again.
  return NeverTime();
}

int32_t CSchedulerItem::GetState() {
  const int64_t now = tz::WallTime();
  // Tested before m_enabled, so a repeat window already open carries on when the item is disabled.
  if (m_repeat && m_repeating && m_nextRepeat <= now) return kRepeatDue;
  if (!m_enabled) return kNotDue;
  if (m_finished) return kFinished;
  if (m_nextRun > now) return kNotDue;
  switch (m_scheduleType) {
    case kDaily:
      m_nextRun = NextDaily(now);
      return kDue;
    case kWeekly:
      m_nextRun = NextWeekly(now);
      return kDue;
    case kMonthly:
      m_nextRun = NextMonthly(now);
      return kDue;
    case kOnce:
      // Disarmed after its one run until a reset. The stored NeverTime keeps a spent item from
      // running again after loading, which arms it.
      if (!m_armed) return kNotDue;
      m_nextRun = NeverTime();
      m_armed = 0;
      return kDue;
    default:
      return kNotDue;
  }
}

void CSchedulerItem::StartRun(CSchedulerHost& host, bool announce) {
  const int64_t now = tz::WallTime();
  m_lastRun = now;
  if (m_repeat) {
    m_nextRepeat = now + m_interval;
    // The duration counts from the first repeat: interval 600 and duration 3600 end the window
    // 4200 seconds from now.
    int64_t end = m_nextRepeat + m_duration;
    if (m_untilMode == 1) {
      const std::tm from = Local(m_nextRepeat);
      const std::tm until = Local(m_untilTime);
      // An until time before the first repeat means the next day: with a repeat at 23:50 and an
      // end at 01:00, 60 < 1430.
      const bool earlier = until.tm_hour * 60 + until.tm_min < from.tm_hour * 60 + from.tm_min;
      std::tm fields = from;
      fields.tm_mday += earlier ? 1 : 0;
      fields.tm_hour = until.tm_hour;
      fields.tm_min = until.tm_min;
      fields.tm_sec = 0;
      end = MakeLocal(fields);
    }
    m_repeatEnd = end;
    m_repeating = 1;
  } else {
    m_repeating = 0;
  }
  // m_repeating must be settled first, because Run reads it to decide whether the item is
  // finished. Run stays silent here so that the broadcast below carries the updated m_running and
  // m_hasRun.
  Run(host, false);
  m_running = kRunning;
  m_hasRun = 1;
  if (announce) host.BroadcastItemChanged(*this);
}

void CSchedulerItem::RepeatTick(CSchedulerHost& host) {
  const int64_t now = tz::WallTime();
  if (m_repeatEnd <= now) {
    m_running = kIdle;
    m_repeating = 0;
    // Its last run was a repeat, which does not finish an item: the window's end does.
    if (m_deleteWhenDone) m_finished = 1;
    host.BroadcastItemChanged(*this);
    return;
  }
  if (m_nextRepeat <= now) {
    // Counted from now, so repeats missed during a delay are not made up.
    m_nextRepeat = now + m_interval;
    Run(host);
  }
  m_running = kRunning;
}

void CSchedulerItem::Run(CSchedulerHost& host, bool announce) {
  host.QueueScheduledUrl(m_url, m_depth, GetObjectId(), m_kind);
  // An open repeat window holds the finish back; RepeatTick sets it when the window ends.
  if ((!m_repeat || !m_repeating) && m_deleteWhenDone) m_finished = 1;
  if (announce) host.BroadcastItemChanged(*this);
}

// A start time already past can make the item due at once. m_finished is not cleared here;
// ResetRunState does that.
void CSchedulerItem::ResetSchedule() {
  m_nextRun = m_start;
  m_armed = 1;
}

void CSchedulerItem::ResetSchedule(int64_t lastRun) {
  m_lastRun = lastRun;
  ResetSchedule();
}
