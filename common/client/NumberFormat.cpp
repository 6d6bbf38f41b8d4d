/*
 * Turns numbers into display text with grouped digits and negatives in parentheses. Each formatter
 * first reduces its value to plain unsigned digits and a sign flag, and Grouped then puts in the
 * separators. The overloads that take no separators ask the system locale for them on every call.
 */
#include "common/client/NumberFormat.h"

#include <QLocale>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace {

// Separators of the user's locale (the environment's LC_ALL, LC_NUMERIC or LANG).
std::string LocaleThousands() {
  return QLocale::system().groupSeparator().toStdString();
}
std::string LocaleDecimalPoint() {
  return QLocale::system().decimalPoint().toStdString();
}

// `digits` is a plain decimal text without sign: "1234567" or "1234.50".
std::string Grouped(std::string_view digits, bool negative, const std::string& thousands,
                    const std::string& decimalPoint) {
  const size_t dot = digits.find('.');
  // Without a point, dot is npos and this takes the whole text.
  const std::string_view whole = digits.substr(0, dot);
  std::string out;
  for (size_t i = 0; i < whole.size(); ++i) {
    // Counts the digits still to come: "1234567" gets a separator before i = 1 and i = 4.
    if (i > 0 && (whole.size() - i) % 3 == 0) out += thousands;
    out += whole[i];
  }
  if (dot != std::string_view::npos) {
    out += decimalPoint;
    out.append(digits.substr(dot + 1));
  }
  return negative ? "(" + out + ")" : out;
}

}  // namespace

std::string FormatGroupedInteger(int32_t value, const std::string& thousands) {
  // Widened first because the lowest int32_t has no positive counterpart in 32 bits.
  const int64_t wide = value;
  const std::string digits = std::to_string(wide < 0 ? -wide : wide);
  return Grouped(digits, wide < 0, thousands, std::string());
}

std::string FormatGroupedReal(double value, int decimals, const std::string& thousands,
                              const std::string& decimalPoint) {
  // At most 309 digits, the point, 20 decimals and the zero byte: 331 bytes, within the buffer.
  decimals = std::clamp(decimals, 0, 20);
  // Infinity and NaN would print as letters, which Grouped would split like digits.
  if (!std::isfinite(value)) value = 0;
  char buffer[400];  // the largest double has 309 digits before the point
  std::snprintf(buffer, sizeof(buffer), "%.*f", decimals, std::fabs(value));
  // A value that rounds to zero is not negative: -0.001 with 2 decimals is 0.00.
  bool negative = value < 0;
  if (negative && std::string_view(buffer).find_first_not_of("0.") == std::string_view::npos)
    negative = false;
  return Grouped(buffer, negative, thousands, decimalPoint);
}

std::string FormatGroupedInteger(int32_t value) {
  return FormatGroupedInteger(value, LocaleThousands());
}

std::string FormatGroupedCount(uint64_t value) {
  return Grouped(std::to_string(value), false, LocaleThousands(), std::string());
}

std::string FormatGroupedReal(double value, int decimals) {
  return FormatGroupedReal(value, decimals, LocaleThousands(), LocaleDecimalPoint());
}
