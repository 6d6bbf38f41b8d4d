#pragma once

#include <string>

namespace tz {

// A machine-wide named flag with the lifetime of its holder: it exists while some process
// holds it and disappears when that process releases it or dies. The parts of the suite
// use it to tell each other "I am running" and "please stop".
//
// Unlike a mutex handle that could be shared, only the creator holds the name: a Create
// while another holds it gives an object that does not hold it, with AlreadyExisted() set.
class NamedMutex {
 public:
  static NamedMutex Create(const std::string& name);
  static bool Exists(const std::string& name);

  NamedMutex() = default;
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();

  // This object holds the name.
  bool Held() const { return m_fd >= 0; }
  // Another holder had the name when Create ran.
  bool AlreadyExisted() const { return m_alreadyExisted; }
  // errno of a failure other than "already exists" (0 when none), e.g. ENAMETOOLONG.
  int Error() const { return m_error; }

  // Gives the name up; the object then holds nothing.
  void Release();

 private:
  int m_fd = -1;
  bool m_alreadyExisted = false;
  int m_error = 0;
};

}  // namespace tz
