/*
 * Converts between header date text and seconds since 1970 with integer arithmetic on day counts.
 * Parsing moves a Cursor from left to right, picks the form by whether the second word begins with
 * a digit, and corrects year and zone before UtcTimeOf. Each step relies on where the one before
 * it left the cursor. Formatting splits the seconds into a day and a second of the day, then turns
 * the day into a date.
 */
#include "engine/proxy/records/HttpDate.h"

#include <array>
#include <cstdio>

namespace {

constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

constexpr int kMaxZoneMinutes = 720;
constexpr int kFirstYear = 1971;
constexpr int kLastYear = 2037;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Days from 1970-01-01 to a proleptic Gregorian date (month 1-12).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // January and February count as the end of the year before, so a leap day comes last in the
  // shifted year and needs no special case.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Months count from March as 0, and the fraction gives the days before each: April (1) gives 31,
  // May (2) gives 61.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // For 1970-01-01 the era is 4 and the day of the era 135080; 4 * 146097 + 135080 is 719468, so
  // the result is 0.
  return era * 146097 + dayOfEra - 719468;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

Civil CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // The corrections take the leap days out before the division: day 1460 gives 1459 / 365 = 3,
  // still the leap day that closes year 3, where a plain division would give 4.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Here 0 to 9 are March to December, and 10 and 11 are January and February, which belong to the
  // next calendar year.
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// A read position in the field value; every step checks the end.
class Cursor {
 public:
  explicit Cursor(std::string_view text, size_t pos = 0) : m_text(text), m_pos(pos) {}

  bool AtEnd() const { return m_pos >= m_text.size(); }
  // Past the end this gives '\0', neither a digit nor a blank, so callers can look ahead without a
  // length check.
  char Peek(size_t ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0'; }
  void Skip(size_t count = 1) { m_pos = m_pos + count < m_text.size() ? m_pos + count : m_text.size(); }
  void SkipBlanks() {
    while (Peek() == ' ') Skip();
  }
  void SkipWord() {
    while (!AtEnd() && Peek() != ' ') Skip();
  }
  // Moves just past the next of `stops` from here on; false when none follows.
  bool SkipPastAny(std::string_view stops) {
    const size_t at = m_text.find_first_of(stops, m_pos);
    if (at == std::string_view::npos) return false;
    m_pos = at + 1;
    return true;
  }

  // Up to `maxDigits` digits; false when there is none or more follow.
  bool ReadNumber(int maxDigits, int* value) {
    int result = 0;
    int digits = 0;
    while (digits < maxDigits && IsDigit(Peek())) {
      result = result * 10 + (Peek() - '0');
      Skip();
      ++digits;
    }
    // The digits read stay consumed on failure, so the caller has to give up rather than try
    // another form.
    if (digits == 0 || IsDigit(Peek())) return false;
    *value = result;
    return true;
  }

  // Exactly two digits.
  bool ReadTwoDigits(int* value) {
    if (!IsDigit(Peek()) || !IsDigit(Peek(1))) return false;
    *value = (Peek() - '0') * 10 + (Peek(1) - '0');
    Skip(2);
    return true;
  }

  // A month abbreviation at the start of the word; 1-12, or 0 when none.
  int ReadMonth() {
    for (size_t i = 0; i < kMonthNames.size(); ++i) {
      if (m_text.substr(m_pos).starts_with(kMonthNames[i])) {
        Skip(3);
        return static_cast<int>(i) + 1;
      }
    }
    return 0;
  }

 private:
  std::string_view m_text;
  size_t m_pos;
};

bool ReadClock(Cursor& cursor, int* hour, int* minute, int* second) {
  if (!cursor.ReadTwoDigits(hour) || cursor.Peek() != ':') return false;
  cursor.Skip();
  if (!cursor.ReadTwoDigits(minute) || cursor.Peek() != ':') return false;
  cursor.Skip();
  if (!cursor.ReadTwoDigits(second)) return false;
  // The ranges are checked after the outputs are written, so they may hold values such as 99 when
  // this returns false.
  return *hour <= 23 && *minute <= 59 && *second <= 59;
}

// A zone offset after the seconds, in minutes east of UTC; 0 when there is none.
int ReadZoneMinutes(Cursor& cursor) {
  if (cursor.Peek() != ' ') return 0;
  const char first = cursor.Peek(1);
  // A letter, as in " GMT", means no offset.
  if (!IsDigit(first) && first != '+' && first != '-') return 0;
  cursor.Skip();
  int sign = 1;
  if (first == '+' || first == '-') {
    sign = first == '-' ? -1 : 1;
    cursor.Skip();
  }
  int hours = 0;
  int minutes = 0;
  if (!cursor.ReadTwoDigits(&hours) || !cursor.ReadTwoDigits(&minutes)) return 0;
  const int offset = hours * 60 + minutes;
  // "+0130" gives 90 and "-0800" gives -480, while "+1300" is 780 minutes and counts as 0.
  return offset > kMaxZoneMinutes ? 0 : sign * offset;
}

}  // namespace

int64_t UtcTimeOf(int year, int month, int day, int hour, int minute, int second) {
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

bool ParseHttpDate(std::string_view text, int64_t* time) {
  const size_t weekdayEnd = text.find(' ');
  if (weekdayEnd == std::string_view::npos) return false;
  Cursor cursor(text, weekdayEnd + 1);
  cursor.SkipBlanks();

  int day = 0;
  int month = 0;
  int year = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int zoneMinutes = 0;
  if (IsDigit(cursor.Peek())) {
    if (!cursor.ReadNumber(2, &day) || day < 1 || day > 31) return false;
    cursor.Skip();  // the blank or '-' before the month
    if ((month = cursor.ReadMonth()) == 0) return false;
    // This also passes over the rest of a longer month name, so "06-November-94" reads like
    // "06-Nov-94".
    if (!cursor.SkipPastAny(" -")) return false;
    if (!cursor.ReadNumber(4, &year)) return false;
    cursor.Skip();  // the blank before the time
    if (!ReadClock(cursor, &hour, &minute, &second)) return false;
    zoneMinutes = ReadZoneMinutes(cursor);
  } else {
    if ((month = cursor.ReadMonth()) == 0) return false;
    cursor.SkipWord();
    cursor.SkipBlanks();
    if (!cursor.ReadNumber(2, &day) || day < 1 || day > 31) return false;
    cursor.Skip();  // the blank before the time
    if (!ReadClock(cursor, &hour, &minute, &second)) return false;
    if (!cursor.SkipPastAny(" ")) return false;
    cursor.SkipBlanks();
    if (!cursor.ReadNumber(4, &year)) return false;
  }

  // This must come before the limits below, or 94 would become 1971 instead of 1994. A year of 29
  // becomes 2029; 30 becomes 1930 and is then raised to 1971.
  if (year < 100) year += year < 30 ? 2000 : 1900;
  if (year < kFirstYear) year = kFirstYear;
  if (year > kLastYear) year = kLastYear;
  *time = UtcTimeOf(year, month, day, hour, minute, second) - int64_t{zoneMinutes} * 60;
  return true;
}

std::string FormatHttpDate(int64_t time) {
  int64_t days = time / 86400;
  int64_t secondOfDay = time % 86400;
  // Division rounds toward zero, so times before 1970 need this: -1 gives day 0 and second -1,
  // corrected to day -1 and second 86399.
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  const Civil civil = CivilFromDays(days);
  // The added 7 keeps the index from going negative: day 0 gives 4 (Thu) and day -1 gives 3 (Wed).
  const int64_t weekday = ((days % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04lld %02d:%02d:%02d GMT", kDayNames[weekday], civil.day,
                kMonthNames[civil.month - 1], static_cast<long long>(civil.year),
                static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                static_cast<int>(secondOfDay % 60));
  return text;
}
