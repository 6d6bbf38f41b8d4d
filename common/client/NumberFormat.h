#pragma once

#include "common/client/ClientScope.h"

#include <cstdint>
#include <string>

// Numbers as the user's locale writes them: its thousands and decimal separators, groups of
// three digits, negative numbers in parentheses. The link engine and the link monitor use
// the same routines.
//
// 1234567 -> "1,234,567"; -1234 -> "(1,234)" under an English locale.
std::string FormatGroupedInteger(int32_t value);
// A count, which is never negative and may pass 32 bits (bytes sent, bytes received).
std::string FormatGroupedCount(uint64_t value);
// With `decimals` decimals and a leading zero: 0.5 with 2 decimals -> "0.50".
std::string FormatGroupedReal(double value, int decimals);

// The same with the separators given (the locale's are the program's business).
std::string FormatGroupedInteger(int32_t value, const std::string& thousands);
std::string FormatGroupedReal(double value, int decimals, const std::string& thousands,
                              const std::string& decimalPoint);
