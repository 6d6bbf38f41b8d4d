#pragma once

#include "common/records/RecordsScope.h"

#include <initializer_list>
#include <string>
#include <string_view>

// Fills a string-table text: each "%s" or "%d" takes the next argument as it stands (callers
// turn numbers into text first), "%%" is one '%', and any other '%' sequence is copied
// unchanged. A text with more conversions than arguments gets empty texts for the rest, so
// no table text can make this read what was not passed.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args);
