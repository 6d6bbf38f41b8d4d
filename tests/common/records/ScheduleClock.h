#pragma once

// A fixed time zone and injected clocks for schedule tests: wall time and tick are what the
// test sets, the zone is the one the test names. Both are put back at the end.

#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/core/Clock.h"

class ScheduleClock {
 public:
  explicit ScheduleClock(const char* zone = "UTC") {
    const char* old = ::getenv("TZ");
    m_hadZone = old != nullptr;
    if (old) m_oldZone = old;
    SetZone(zone);
    tz::SetWallTimeSource([this] { return m_wall.load(); });
    tz::SetTickSource([this] { return m_tick.load(); });
  }
  ~ScheduleClock() {
    tz::SetWallTimeSource({});
    tz::SetTickSource({});
    if (m_hadZone) {
      ::setenv("TZ", m_oldZone.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScheduleClock(const ScheduleClock&) = delete;
  ScheduleClock& operator=(const ScheduleClock&) = delete;

  static void SetZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // A local date and time in the zone in force (month 1 to 12).
  static int64_t Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&fields));
  }
  static std::string Show(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm fields{};
    localtime_r(&t, &fields);
    char text[64];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S %a %Z", &fields);
    return text;
  }

  void SetWall(int64_t seconds) { m_wall = seconds; }
  void SetTick(uint32_t ms) { m_tick = ms; }

 private:
  std::atomic<int64_t> m_wall{0};
  std::atomic<uint32_t> m_tick{1};
  bool m_hadZone = false;
  std::string m_oldZone;
};
