#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tz {

// The user-visible texts of one deliverable, by string id. Each deliverable registers its
// own table once at start-up; ids that were never registered load as an empty text.
struct StringEntry {
  uint32_t id;
  const char* text;
};

void RegisterStrings(const StringEntry* entries, size_t count);

template <size_t N>
void RegisterStrings(const StringEntry (&entries)[N]) {
  RegisterStrings(entries, N);
}

// The text of `id`, or "" when the table has none.
std::string LoadString(uint32_t id);

// True when `id` has a text.
bool HasString(uint32_t id);

// Forgets every registered text (tests only).
void ClearStrings();

}  // namespace tz
