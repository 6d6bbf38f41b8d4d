/*
 * Expands a format text in one pass, appending arguments without scanning them, so a '%' inside an
 * argument stays as it is.
 */
#include "common/records/TextFormat.h"

std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size());
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A '%' in last place is copied as is, which also keeps the read of format[i + 1] in range.
    if (c != '%' || i + 1 == format.size()) {
      out.push_back(c);
      continue;
    }
    const char conversion = format[i + 1];
    if (conversion == 's' || conversion == 'd') {
      if (next != args.end()) out.append(*next++);
      ++i;
    } else if (conversion == '%') {
      out.push_back('%');
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}
