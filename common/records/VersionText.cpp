/*
 * Tidies the build's version text once, on the first call, and gives each caller a copy of the
 * kept result.
 */
#include "common/records/VersionText.h"

#include "TzVersion.h"

std::string GetVersionText() {
  static const std::string text = NormaliseVersionText(TZ_VERSION_TEXT);
  return text;
}

std::string NormaliseVersionText(std::string_view resourceText) {
  std::string out;
  for (char c : resourceText) {
    if (c == ',') {
      out.push_back('.');
    } else if (c != ' ' && c != '\t') {
      out.push_back(c);
    }
  }
  return out.empty() ? std::string("N/A") : out;
}
