#include "platform/named/NamedMutex.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/named/NamedSocket.h"

namespace tz {
namespace {

// Nobody accepts on a mutex: a probe's connection waits in the queue until the holder
// goes. Once the queue is full further probes get EAGAIN, which still reads as "exists",
// so a short queue bounds what the probes cost.
constexpr int kBacklog = 1;

}  // namespace

NamedMutex NamedMutex::Create(const std::string& name) {
  NamedMutex mutex;
  int error = 0;
  mutex.m_fd = NamedSocket::Listen(NamedSocket::Kind::kMutex, name, kBacklog, &error);
  if (mutex.m_fd < 0) {
    mutex.m_alreadyExisted = error == EADDRINUSE;
    mutex.m_error = mutex.m_alreadyExisted ? 0 : error;
  }
  return mutex;
}

bool NamedMutex::Exists(const std::string& name) {
  return NamedSocket::Exists(NamedSocket::Kind::kMutex, name);
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_alreadyExisted(std::exchange(other.m_alreadyExisted, false)),
      m_error(std::exchange(other.m_error, 0)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Release();
    m_fd = std::exchange(other.m_fd, -1);
    m_alreadyExisted = std::exchange(other.m_alreadyExisted, false);
    m_error = std::exchange(other.m_error, 0);
  }
  return *this;
}

NamedMutex::~NamedMutex() {
  Release();
}

void NamedMutex::Release() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

}  // namespace tz
