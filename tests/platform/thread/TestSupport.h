#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tz::test {

// Polls `done` every millisecond for at most `timeoutMs`; a safety bound, not a timing check.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
      .count();
}

// Lines written by several threads, read back by the test.
class Log {
 public:
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines.push_back(std::move(line));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
  }
  bool Has(const std::string& line) const {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& l : m_lines) {
      if (l == line) return true;
    }
    return false;
  }
  size_t Size() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines.size();
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::string> m_lines;
};

}  // namespace tz::test
