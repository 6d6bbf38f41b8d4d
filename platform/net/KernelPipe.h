#pragma once

#include <cstddef>
#include <string>

namespace tz {

// A kernel pipe that moves a stream's bytes from one socket to another without copying them
// through user space (AsyncSocket::ReceiveInto and SendFrom). Both ends are non-blocking.
// It counts what it holds, so that its owner knows whether bytes still wait in it.
//
// Used by one thread at a time.
class KernelPipe {
 public:
  KernelPipe() = default;
  ~KernelPipe();
  KernelPipe(const KernelPipe&) = delete;
  KernelPipe& operator=(const KernelPipe&) = delete;

  // Opens the pipe, asking for `capacity` bytes (the system's default when it will not give
  // that much); false when the system has no pipe to give (the caller copies instead).
  bool Open(size_t capacity = 0);
  bool IsOpen() const { return m_readFd >= 0; }

  // Bytes that went in and have not come out yet.
  size_t Buffered() const { return m_buffered; }
  // Reads everything the pipe holds into `out` (appended), for a caller that must keep the
  // bytes once the pipe is to go; returns the count moved.
  size_t Drain(std::string& out);

  // For AsyncSocket: the two ends, and the bookkeeping of what passed them.
  int ReadEnd() const { return m_readFd; }
  int WriteEnd() const { return m_writeFd; }
  void Added(size_t bytes) { m_buffered += bytes; }
  void Taken(size_t bytes) { m_buffered -= bytes < m_buffered ? bytes : m_buffered; }

 private:
  int m_readFd = -1;
  int m_writeFd = -1;
  size_t m_buffered = 0;
};

}  // namespace tz
