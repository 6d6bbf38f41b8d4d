/*
 * Turns stop signals into a callback on the Qt event loop by way of a pipe. OnSignal writes a byte
 * to the descriptor in g_writeEnd, the notifier wakes on the read end, and Drain empties the pipe
 * and calls the callback. Watch claims g_writeEnd before it installs the handlers, and gives both
 * back when destroyed.
 */
#include "platform/core/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace tz {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

// The write end of the pipe, read by the handler; -1 while no object lives.
std::atomic<int> g_writeEnd{-1};
// An atomic built on a lock could deadlock when the signal interrupts a thread that holds that
// lock.
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads it");

void OnSignal(int) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const int fd = g_writeEnd.load();
  const char byte = 1;
  // A full pipe already holds a request: one more byte adds nothing.
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

class StopSignals::Watch {
 public:
  explicit Watch(std::function<void()> onStop) : m_onStop(std::move(onStop)) {
    int fds[2];
    // Non-blocking at both ends: the handler cannot hang on a full pipe, and Drain's read returns
    // at once when the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_readEnd = fds[0];
    m_writeEnd = fds[1];
    int expected = -1;
    // Succeeds only from -1, so a second object leaves here without m_owner, and its destructor
    // closes its own pipe but leaves the handlers alone.
    if (!g_writeEnd.compare_exchange_strong(expected, m_writeEnd)) return;  // another object
    m_owner = true;
    m_notifier = std::make_unique<QSocketNotifier>(m_readEnd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { Drain(); });
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_installed = true;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      if (::sigaction(kSignals[i], &action, &m_former[i]) != 0) m_installed = false;
    }
  }
  ~Watch() {
    if (m_owner) {
      // The pipe goes from the handlers first: one that runs meanwhile writes nothing.
      g_writeEnd.store(-1);
      for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &m_former[i], nullptr);
    }
    // The notifier must go before the descriptor it watches is closed.
    m_notifier.reset();
    if (m_readEnd >= 0) ::close(m_readEnd);
    if (m_writeEnd >= 0) ::close(m_writeEnd);
  }
  bool IsInstalled() const { return m_installed; }

 private:
  void Drain() {
    char bytes[64];
    bool stop = false;
    // At most 16 reads of 64 bytes, 1024 in all, so a flood of signals cannot hold the event loop.
    // However many bytes were read, the callback runs once.
    for (int round = 0; round < 16; ++round) {
      const ssize_t n = ::read(m_readEnd, bytes, sizeof(bytes));
      if (n <= 0) break;
      stop = true;
    }
    if (stop && m_onStop) m_onStop();
  }

  std::function<void()> m_onStop;
  int m_readEnd = -1;
  int m_writeEnd = -1;
  bool m_owner = false;
  bool m_installed = false;
  struct sigaction m_former[std::size(kSignals)]{};
  std::unique_ptr<QSocketNotifier> m_notifier;
};

StopSignals::StopSignals(std::function<void()> onStop)
    : m_watch(std::make_unique<Watch>(std::move(onStop))) {}

StopSignals::~StopSignals() = default;

bool StopSignals::IsInstalled() const {
  return m_watch->IsInstalled();
}

}  // namespace tz
