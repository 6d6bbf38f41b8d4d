/*
 * Checks when a scheduled item falls due, how its repeat window opens and closes, and which bytes
 * it is stored as. A ScheduleClock sets the zone and wall time, and it has to exist before an item
 * is built because a new item takes its first run from the current time. GetState both answers and
 * moves the next run on, so the tests call it first and read m_nextRun after. StartRun opens the
 * repeat window, and RepeatTick then queues a repeat or closes the window, with a recording host
 * collecting what was queued.
 */
#include "common/records/SchedulerItem.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/AutoGetSievemark.h"
#include "common/records/SchedulerHost.h"
#include "platform/archive/Archive.h"
#include "tests/common/records/ScheduleClock.h"

namespace {

using L = ScheduleClock;

// The size of queued tells a tick that queued a URL from one that only closed the window.
struct RecordingHost : CSchedulerHost {
  void QueueScheduledUrl(const std::string& url, int32_t depth, uint32_t, int32_t kind) override {
    queued.push_back(url + " " + std::to_string(depth) + " " + std::to_string(kind));
  }
  void BroadcastItemChanged(const CSchedulerItem&) override { ++changed; }
  void BroadcastItemDeleted(uint32_t, const char*) override {}
  std::vector<std::string> queued;
  int changed = 0;
};

// One look at the item: at `now`, GetState answers `state` and the next run is then `next`.
struct Look {
  // Both times are functions because L::Local depends on the zone, and the table of cases is built
  // before a test has set one.
  std::function<int64_t()> now;
  // In the cases below 1 means a run is due and 5 means nothing is due.
  int32_t state;
  std::function<int64_t()> next;
};

struct DueCase {
  const char* name;
  const char* zone;
  // When null, the item keeps the schedule it was built with.
  std::function<void(CSchedulerItem&)> setUp;  // the start is the first next run
  std::vector<Look> looks;
};

// The next run of an item that has no further run. It is a local time, so it also has to be worked
// out after the zone is set.
int64_t Never() {
  return L::Local(2037, 1, 18);
}

// 2026-01-05 is a Monday, 2026-01-13 the second Tuesday of January, 2026-02-10 February's.
// Europe/Berlin goes to summer time on 2026-03-29 at 02:00.
const DueCase kDueCases[] = {
    {"NewItemRunsOnceAnHourAfterCreation",
     "UTC",
     nullptr,
     {{[] { return L::Local(2026, 6, 1, 12, 59, 59); }, 5, [] { return L::Local(2026, 6, 1, 13); }},
      {[] { return L::Local(2026, 6, 1, 13); }, 1, Never},
      {[] { return L::Local(2026, 6, 2); }, 5, Never}}},
    {"DailyEveryTwoDays",
     "UTC",
     [](CSchedulerItem& item) {
       item.m_scheduleType = CSchedulerItem::kDaily;
       // Counted from the start: 10 March plus two days is 12 March. The look on the 11th at the
       // same clock time shows that the day between is skipped.
       item.m_everyNDays = 2;
       item.m_start = L::Local(2026, 3, 10, 6, 30);
     },
     {{[] { return L::Local(2026, 3, 10, 6, 30, 1); }, 1, [] { return L::Local(2026, 3, 12, 6, 30); }},
      {[] { return L::Local(2026, 3, 11, 6, 30); }, 5, [] { return L::Local(2026, 3, 12, 6, 30); }}}},
    {"WeeklyMondayThursdayEveryTwoWeeks",
     "UTC",
     [](CSchedulerItem& item) {
       item.m_scheduleType = CSchedulerItem::kWeekly;
       // Bit 0 is Sunday, so bits 1 and 4 are Monday and Thursday.
       item.m_weekdayMask = (1 << 1) | (1 << 4);
       // Counts weeks, not runs: Thursday 8 January still belongs to the first week, then the week
       // of the 12th is skipped and Monday the 19th is next.
       item.m_everyNWeeks = 2;
       item.m_start = L::Local(2026, 1, 5, 8);
     },
     {{[] { return L::Local(2026, 1, 5, 8); }, 1, [] { return L::Local(2026, 1, 8, 8); }},
      {[] { return L::Local(2026, 1, 8, 8); }, 1, [] { return L::Local(2026, 1, 19, 8); }}}},
    {"MonthlyOnlyThisMonthIsNextYear",
     "UTC",
     [](CSchedulerItem& item) {
       item.m_scheduleType = CSchedulerItem::kMonthly;
       // Bit 0 is January, so bit 4 leaves only May, and after 15 May 2026 the next match is a
       // year away.
       item.m_monthMask = 1 << 4;
       item.m_day = 15;
       item.m_start = L::Local(2026, 5, 15, 9);
     },
     {{[] { return L::Local(2026, 5, 15, 9); }, 1, [] { return L::Local(2027, 5, 15, 9); }}}},
    {"MonthlySecondTuesday",
     "UTC",
     [](CSchedulerItem& item) {
       item.m_scheduleType = CSchedulerItem::kMonthly;
       // Zero selects by weekday and ordinal instead of by day of the month.
       item.m_byDay = 0;
       // Ordinals count from 0, so 1 is the second.
       item.m_ordinal = 1;
       // Here Sunday is 1 and Tuesday 3, unlike m_weekdayMask, where Sunday is bit 0 and Tuesday
       // bit 2.
       item.m_weekday = 3;
       item.m_start = L::Local(2026, 1, 13, 10);
     },
     {{[] { return L::Local(2026, 1, 13, 10); }, 1, [] { return L::Local(2026, 2, 10, 10); }}}},
    {"MonthlyLastFriday",
     "UTC",
     [](CSchedulerItem& item) {
       item.m_scheduleType = CSchedulerItem::kMonthly;
       item.m_byDay = 0;
       // Means the last such weekday, not strictly the fifth: 30 January is a fifth Friday, but
       // February 2026 has only four and the answer is the 27th.
       item.m_ordinal = 4;
       item.m_weekday = 6;
       item.m_start = L::Local(2026, 1, 30, 10);
     },
     {{[] { return L::Local(2026, 1, 30, 10); }, 1, [] { return L::Local(2026, 2, 27, 10); }}}},
    {"MonthlyOnTheThirtyFirstSkipsShortMonths",
     "UTC",
     [](CSchedulerItem& item) {
       item.m_scheduleType = CSchedulerItem::kMonthly;
       // April is passed over, not clamped to its 30th, so 31 March is followed by 31 May.
       item.m_day = 31;
       item.m_start = L::Local(2026, 3, 31, 7);
     },
     {{[] { return L::Local(2026, 3, 31, 7); }, 1, [] { return L::Local(2026, 5, 31, 7); }}}},
    {"MonthlyEmptyMaskIsNeverDueAgain",
     "UTC",
     [](CSchedulerItem& item) {
       item.m_scheduleType = CSchedulerItem::kMonthly;
       // The start still fires once because it was set as the next run directly; only the search
       // for a following month comes up empty.
       item.m_monthMask = 0;
       item.m_start = L::Local(2026, 3, 1, 7);
     },
     {{[] { return L::Local(2026, 3, 1, 7); }, 1, Never}, {[] { return L::Local(2030, 1, 1); }, 5, Never}}},
    {"DailyKeepsItsClockTimeAcrossSummerTime",
     "Europe/Berlin",
     [](CSchedulerItem& item) {
       item.m_scheduleType = CSchedulerItem::kDaily;
       // The night to 29 March is an hour short in Berlin. Adding 24 hours to 06:30 would give
       // 07:30, so the step has to be made in calendar days.
       item.m_start = L::Local(2026, 3, 28, 6, 30);
     },
     {{[] { return L::Local(2026, 3, 28, 6, 30); }, 1, [] { return L::Local(2026, 3, 29, 6, 30); }},
      {[] { return L::Local(2026, 3, 29, 6, 30); }, 1, [] { return L::Local(2026, 3, 30, 6, 30); }}}},
    {"WeeklyKeepsItsClockTimeAcrossSummerTime",
     "Europe/Berlin",
     [](CSchedulerItem& item) {
       item.m_scheduleType = CSchedulerItem::kWeekly;
       // Bit 6 is Saturday. Adding 7 times 24 hours to 23:15 would land on Sunday 5 April at
       // 00:15, the wrong day as well as the wrong hour.
       item.m_weekdayMask = 1 << 6;
       item.m_start = L::Local(2026, 3, 28, 23, 15);
     },
     {{[] { return L::Local(2026, 3, 28, 23, 15); }, 1, [] { return L::Local(2026, 4, 4, 23, 15); }}}},
    {"ForwardClockJumpRunsOnce",
     "UTC",
     [](CSchedulerItem& item) {
       item.m_scheduleType = CSchedulerItem::kDaily;
       // By noon on the 20th eleven daily times have passed, yet one run answers for them all. The
       // look a second later shows that no backlog is left.
       item.m_start = L::Local(2026, 3, 10, 6, 30);
     },
     {{[] { return L::Local(2026, 3, 20, 12); }, 1, [] { return L::Local(2026, 3, 21, 6, 30); }},
      {[] { return L::Local(2026, 3, 20, 12, 0, 1); }, 5, [] { return L::Local(2026, 3, 21, 6, 30); }}}},
    {"DisabledIsNeverDue",
     "UTC",
     [](CSchedulerItem& item) {
       // The next run is not moved on either: it stays on 10 March while the clock says 20 March.
       item.m_enabled = 0;
       item.m_start = L::Local(2026, 3, 10, 6, 30);
     },
     {{[] { return L::Local(2026, 3, 20); }, 5, [] { return L::Local(2026, 3, 10, 6, 30); }}}},
};

class DueTest : public testing::TestWithParam<DueCase> {};

TEST_P(DueTest, StateAndNextRun) {
  const DueCase& due = GetParam();
  ScheduleClock clock(due.zone);
  if (std::string(due.zone) != "UTC") {
    // From noon to noon across the change is 23 hours only if the zone's rules were loaded.
    // Without them the Berlin cases would fail for a reason that has nothing to do with the
    // schedule.
    ASSERT_EQ(L::Local(2026, 3, 29, 12) - L::Local(2026, 3, 28, 12), 23 * 3600)
        << "no zone data for " << due.zone;
  }
  // Set before the item is built, as the case with no setUp expects its first run an hour after
  // this moment.
  clock.SetWall(L::Local(2026, 6, 1, 12));
  CSchedulerItem item;
  if (due.setUp) {
    due.setUp(item);
    // Makes the edited start the next run; without it the item would keep the one from its
    // construction.
    item.ResetSchedule();
  }
  for (size_t i = 0; i < due.looks.size(); ++i) {
    const Look& look = due.looks[i];
    clock.SetWall(look.now());
    // Looks build on each other: the next run left by this call is what the following look starts
    // from.
    EXPECT_EQ(item.GetState(), look.state) << "look " << i << " at " << L::Show(look.now());
    EXPECT_EQ(L::Show(item.m_nextRun), L::Show(look.next())) << "look " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Schedules, DueTest, testing::ValuesIn(kDueCases),
                         [](const testing::TestParamInfo<DueCase>& info) {
                           // Becomes part of the test's name, so case names must be unique and
                           // free of blanks and punctuation.
                           return std::string(info.param.name);
                         });

// The window of repeats after a start: its end from the until time of day.
TEST(RepeatWindow, UntilTimeEndsTheWindowThatDayOrTheNext) {
  ScheduleClock clock("UTC");
  struct Case {
    int untilHour, untilMinute;
    int64_t end;
  } cases[] = {{23, 30, L::Local(2026, 6, 1, 23, 30)}, {1, 0, L::Local(2026, 6, 2, 1, 0)}};
  for (const Case& c : cases) {
    clock.SetWall(L::Local(2026, 6, 1, 21, 50));
    CSchedulerItem item;
    item.m_repeat = 1;
    item.m_untilMode = 1;
    item.m_interval = 600;
    // Only the time of day counts, hence the date in 2020. After a start at 21:50, 23:30 is still
    // ahead that day, while 01:00 has passed and moves to the next day.
    item.m_untilTime = L::Local(2020, 1, 1, c.untilHour, c.untilMinute);
    RecordingHost host;
    // Queues the first URL at once and sets the first repeat 600 seconds on, from 21:50 to 22:00.
    item.StartRun(host);
    EXPECT_EQ(L::Show(item.m_nextRepeat), L::Show(L::Local(2026, 6, 1, 22)));
    EXPECT_EQ(L::Show(item.m_repeatEnd), L::Show(c.end));
    EXPECT_EQ(item.m_running, CSchedulerItem::kRunning);
    EXPECT_EQ(item.m_hasRun, 1);
    // Repeats every interval until the end, then the item is idle again.
    clock.SetWall(L::Local(2026, 6, 1, 22));
    EXPECT_EQ(item.GetState(), CSchedulerItem::kRepeatDue);
    item.RepeatTick(host);
    EXPECT_EQ(host.queued.size(), 2u);
    clock.SetWall(c.end);
    EXPECT_EQ(item.GetState(), CSchedulerItem::kRepeatDue);
    // At the end itself the state is still kRepeatDue, and this tick closes the window without
    // queuing, so the count stays at two.
    item.RepeatTick(host);
    EXPECT_EQ(item.m_repeating, 0);
    EXPECT_EQ(item.m_running, CSchedulerItem::kIdle);
    EXPECT_EQ(host.queued.size(), 2u);
  }
}

TEST(RepeatWindow, ADeleteWhenDoneItemFinishesWhenItsWindowEnds) {
  ScheduleClock clock("UTC");
  clock.SetWall(L::Local(2026, 6, 1, 10));
  CSchedulerItem item;
  item.m_repeat = 1;
  item.m_duration = 1200;
  item.m_deleteWhenDone = 1;
  RecordingHost host;
  item.StartRun(host);
  // The duration of 1200 seconds is twenty minutes, yet the window closes thirty minutes after the
  // run at 10:00, so it is not counted from the run itself.
  EXPECT_EQ(item.m_repeatEnd, L::Local(2026, 6, 1, 10, 30));
  EXPECT_EQ(item.m_finished, 0) << "a repeating item is not done yet";
  clock.SetWall(L::Local(2026, 6, 1, 10, 30));
  ASSERT_EQ(item.GetState(), CSchedulerItem::kRepeatDue);
  item.RepeatTick(host);
  EXPECT_EQ(item.GetState(), CSchedulerItem::kFinished);

  // Without a repeat the run itself finishes it.
  CSchedulerItem once;
  once.m_deleteWhenDone = 1;
  once.StartRun(host);
  EXPECT_EQ(once.GetState(), CSchedulerItem::kFinished);
}

TEST(AutoGetSievemark, StartsTomorrowBetweenTwoAndThreeOnItsWeekday) {
  for (const char* zone : {"UTC", "Europe/Berlin"}) {
    ScheduleClock clock(zone);
    clock.SetWall(L::Local(2026, 3, 28, 15));  // a Saturday; the next day is summer time's first
    // Several lists are built because the test pins the start to an hour, not to a minute within
    // it.
    for (int i = 0; i < 20; ++i) {
      CAutoGetSievemark list("lists.test");
      const time_t start = static_cast<time_t>(list.m_start);
      std::tm fields{};
      localtime_r(&start, &fields);
      EXPECT_EQ(fields.tm_mday, 29) << zone;
      // In Berlin the hour from 02:00 to 03:00 does not exist on 29 March, so a start aimed at it
      // shows up as hour 3.
      EXPECT_EQ(fields.tm_hour == 2 || (fields.tm_hour == 3 && std::string(zone) == "Europe/Berlin"), true)
          << L::Show(list.m_start);
      EXPECT_EQ(list.m_weekdayMask, 1 << 0);
      EXPECT_EQ(list.m_kind, 1);
      EXPECT_EQ(list.m_depth, 1);
      EXPECT_EQ(list.m_scheduleType, CSchedulerItem::kWeekly);
      EXPECT_EQ(list.m_url, "http://lists.test/ControlLists/");
    }
  }
}

TEST(SchedulerItem, BytesKeepEveryFieldAndOlderVersionsLoadWithDefaults) {
  ScheduleClock clock("UTC");
  clock.SetWall(L::Local(2026, 6, 1, 12));
  CSchedulerItem item(2);
  item.m_name = "name";
  item.m_url = "http://a.test/";
  item.m_resultText = "done";
  item.m_resultCode = 404;
  item.m_interval = 77;
  item.SetObjectId(9);
  CSchedulerItem copy;
  copy.FromBytes(item.ToBytes());
  // Comparing bytes covers the stored fields that are not checked by name.
  EXPECT_EQ(copy.ToBytes(), item.ToBytes());
  EXPECT_EQ(copy.m_kind, 2);
  EXPECT_EQ(copy.m_resultCode, 404);

  // Version 4 has no result code: bytes up to the result time, version patched.
  std::string bytes = item.ToBytes();
  bytes.resize(bytes.size() - 4);
  // The first eight bytes are the base part, its version and the object id, so index 8 is the low
  // byte of the item's own version.
  bytes[8] = 4;
  CSchedulerItem older;
  older.FromBytes(bytes);
  EXPECT_EQ(older.m_resultText, "done");
  EXPECT_EQ(older.m_resultCode, 0);
}

// Every field in its place and form: numbers 32 bits, times unsigned 32-bit seconds, the
// duration and interval 32 bits; read back, the same bytes.
TEST(SchedulerItem, BytesOfTheCurrentVersionInFieldOrder) {
  ScheduleClock clock("UTC");
  clock.SetWall(L::Local(2026, 6, 1, 12));
  CSchedulerItem item(3);
  item.SetObjectId(0x0A0B0C0D);
  int32_t next = 100;
  // Distinct running numbers, so that two fields swapped in the byte order would show. The kind is
  // left out because the constructor set it to 3.
  for (int32_t* field :
       {&item.m_hasRun, &item.m_depth, &item.m_enabled, &item.m_deleteWhenDone, &item.m_scheduleType,
        &item.m_everyNDays, &item.m_weekdayMask, &item.m_everyNWeeks, &item.m_weekday, &item.m_byDay,
        &item.m_day, &item.m_ordinal, &item.m_monthMask, &item.m_hasEndDate, &item.m_repeat,
        &item.m_untilMode, &item.m_reserved, &item.m_resultCode})
    *field = next++;
  int64_t when = 1800000000;
  for (int64_t* field : {&item.m_lastRun, &item.m_nextRun, &item.m_start, &item.m_endDate, &item.m_untilTime,
                         &item.m_resultTime})
    *field = when++;
  item.m_duration = 0x1'0000'0005;  // kept in 64 bits, 32 in the bytes
  item.m_interval = 6;
  item.m_name = "n";
  item.m_description = "dd";
  item.m_url = "http://u.test/";
  item.m_resultText = "ok";

  // Built by hand rather than from the item, so a change to the stored order cannot slip by on
  // both sides at once.
  tz::Archive expected;
  expected.WriteUInt32(1);
  expected.WriteUInt32(0x0A0B0C0D);
  expected.WriteUInt32(5);
  expected.WriteInt32(100);  // has run
  expected.WriteInt32(101);  // depth
  expected.WriteTime(1800000000);
  expected.WriteTime(1800000001);
  expected.WriteString("n");
  expected.WriteString("dd");
  expected.WriteString("http://u.test/");
  for (int32_t value = 102; value <= 104; ++value) expected.WriteInt32(value);  // enabled to type
  expected.WriteTime(1800000002);                                               // start
  for (int32_t value = 105; value <= 113; ++value) expected.WriteInt32(value);  // every n days to end flag
  expected.WriteTime(1800000003);                                               // end date
  expected.WriteInt32(114);                                                     // repeat
  expected.WriteInt32(115);                                                     // until mode
  expected.WriteTime(1800000004);                                               // until time
  expected.WriteUInt32(5);
  expected.WriteUInt32(6);
  expected.WriteInt32(116);  // reserved
  expected.WriteInt32(3);    // kind
  expected.WriteString("ok");
  expected.WriteTime(1800000005);
  expected.WriteInt32(117);
  ASSERT_EQ(item.ToBytes(), expected.GetBytes());

  CSchedulerItem back;
  back.FromBytes(expected.GetBytes());
  EXPECT_EQ(back.GetObjectId(), 0x0A0B0C0Du);
  EXPECT_EQ(back.m_duration, 5);
  EXPECT_EQ(back.m_monthMask, 112);
  EXPECT_EQ(back.m_untilTime, 1800000004);
  item.m_duration = 5;
  EXPECT_EQ(back.ToBytes(), item.ToBytes());
}

}  // namespace
