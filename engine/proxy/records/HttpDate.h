#pragma once

#include "engine/proxy/records/ProxyRecordsScope.h"

#include <cstdint>
#include <string>
#include <string_view>

// Dates of HTTP header fields.
//
// Every point in time the proxy path holds (parsed header dates, cache times, the current
// time) is true seconds since 1970-01-01 00:00 UTC. Dates are read and written with calendar
// arithmetic on the UTC fields alone, so neither the time zone (TZ, daylight saving) nor the
// locale changes a parsed value or a written text.

// Reads the value of a "Date:", "Expires:", "Last-Modified:" or "If-Modified-Since:" field.
// The first word (the weekday) is skipped up to its blank, then either
//   day-first forms  "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT":
//                    day 1-31, one separator, month; the year after the next blank or '-';
//                    the time after one more character; or
//   asctime form     "Sun Nov  6 08:49:37 1994": month, blanks, day, the time after one
//                    character, the year after the next blank.
// Months are "Jan".."Dec" (case sensitive, at the start of the word). The time is HH:MM:SS,
// two digits each, hours 0-23, minutes and seconds 0-59. In the day-first forms a blank and a
// digit or sign after the seconds start a zone offset of four digits HHMM, applied to get UTC
// (an offset above 720 minutes counts as 0). A year below 100 means 2000-2029 (below 30) or
// 1930-1999; years are then held to 1971..2037, the range the 32-bit record times can hold.
// Returns false, leaving `time` alone, for anything that does not follow these forms.
bool ParseHttpDate(std::string_view text, int64_t* time);

// "%a, %d %b %Y %H:%M:%S GMT" of `time` in UTC with English names, for example
// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(int64_t time);

// Seconds since 1970 of a UTC calendar reading (month 1-12). Days past the month's end run
// on into the next month.
int64_t UtcTimeOf(int year, int month, int day, int hour, int minute, int second);

// The header-date form of a time and back. The times held here are already true UTC, so a
// parsed date compares directly with the current time and sets file times as it stands;
// these are kept so that the places that move a time between a header and the clock or a
// file say so.
inline int64_t ToGmtReading(int64_t time) {
  return time;
}
inline int64_t FromGmtReading(int64_t time) {
  return time;
}
