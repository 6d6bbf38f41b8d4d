/*
 * Keeps a process-wide map from string id to text, with every access under one lock.
 */
#include "platform/core/StringTable.h"

#include <mutex>
#include <unordered_map>

namespace tz {
namespace {

std::mutex g_lock;
std::unordered_map<uint32_t, std::string>& Table() {
  // Built on first use, so it exists even when another file's static initializer registers
  // strings.
  static std::unordered_map<uint32_t, std::string> table;
  return table;
}

}  // namespace

void RegisterStrings(const StringEntry* entries, size_t count) {
  std::lock_guard<std::mutex> lock(g_lock);
  // A repeated id takes the later text. A null text is stored as empty, so HasString is still true
  // for it.
  for (size_t i = 0; i < count; ++i) Table()[entries[i].id] = entries[i].text ? entries[i].text : "";
}

std::string LoadString(uint32_t id) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = Table().find(id);
  return it == Table().end() ? std::string() : it->second;
}

bool HasString(uint32_t id) {
  std::lock_guard<std::mutex> lock(g_lock);
  return Table().count(id) != 0;
}

void ClearStrings() {
  std::lock_guard<std::mutex> lock(g_lock);
  Table().clear();
}

}  // namespace tz
