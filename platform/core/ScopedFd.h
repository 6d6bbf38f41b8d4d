/*
 * Owns one file descriptor and closes it on destruction or replacement; -1 stands for none.
 */
#pragma once

#include <unistd.h>

namespace tz {

// An open descriptor that closes with its owner; moved, never copied.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : m_fd(fd) {}
  ScopedFd(ScopedFd&& other) noexcept : m_fd(other.Release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { Reset(); }

  int Get() const { return m_fd; }
  // After this the caller must close the descriptor.
  int Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  // `fd` must not be the descriptor already held, since that one is closed before the new number
  // is stored.
  void Reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};

}  // namespace tz
