#include "platform/thread/EventPoll.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tz {
namespace {

constexpr uint64_t kWakeTag = ~uint64_t{0};
// The poll whose pass runs, or last ran, on this thread.
thread_local const EventPoll* t_running = nullptr;
constexpr int kMaxEvents = 256;
// What each kind of notifier asks the set for, and what activates it: as the plain
// dispatcher does, a hang-up or an error activates every kind.
constexpr uint32_t kAsks[3] = {EPOLLIN, EPOLLOUT, EPOLLPRI};
constexpr uint32_t kActivates[3] = {EPOLLIN | EPOLLHUP | EPOLLERR, EPOLLOUT | EPOLLHUP | EPOLLERR,
                                    EPOLLPRI | EPOLLHUP | EPOLLERR};

int KindOf(const QSocketNotifier* notifier) {
  switch (notifier->type()) {
    case QSocketNotifier::Read:
      return 0;
    case QSocketNotifier::Write:
      return 1;
    case QSocketNotifier::Exception:
      return 2;
  }
  return 0;
}

}  // namespace

EventPoll* EventPoll::Create() {
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTag;
  if (epoll < 0 || wake < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &event) != 0) {
    std::fprintf(stderr, "EventPoll: no epoll set for a thread (%s); it polls its sockets instead\n",
                 std::strerror(errno));
    if (epoll >= 0) ::close(epoll);
    if (wake >= 0) ::close(wake);
    return nullptr;
  }
  return new EventPoll(epoll, wake);
}

EventPoll::EventPoll(int epoll, int wake) : m_epoll(epoll), m_wake(wake) {}

EventPoll::~EventPoll() {
  // A thread that goes on without its loop posts through the kernel again.
  if (t_running == this) t_running = nullptr;
  ::close(m_epoll);
  ::close(m_wake);
}

EventPoll::Watch* EventPoll::WatchOf(int fd, bool make) {
  if (fd < 0) return nullptr;
  const auto index = static_cast<size_t>(fd);
  if (index < m_slotOf.size() && m_slotOf[index] != 0) return &m_watches[m_slotOf[index] - 1];
  if (!make) return nullptr;
  if (index >= m_slotOf.size()) m_slotOf.resize(std::max(index + 1, m_slotOf.size() * 2));
  uint32_t slot = 0;
  if (m_freeSlots.empty()) {
    slot = static_cast<uint32_t>(m_watches.size());
    m_watches.emplace_back();
  } else {
    slot = m_freeSlots.back();
    m_freeSlots.pop_back();
  }
  m_watches[slot].fd = fd;
  m_slotOf[index] = slot + 1;
  return &m_watches[slot];
}

void EventPoll::ReleaseIfIdle(Watch& watch) {
  if (watch.fd < 0 || watch.events != 0 || watch.lingering || Wanted(watch) != 0) return;
  m_slotOf[static_cast<size_t>(watch.fd)] = 0;
  m_freeSlots.push_back(static_cast<uint32_t>(&watch - m_watches.data()));
  watch = Watch{};
}

uint32_t EventPoll::Wanted(const Watch& watch) {
  uint32_t want = 0;
  for (int kind = 0; kind < 3; ++kind) {
    if (watch.notifiers[kind] != nullptr) want |= kAsks[kind];
  }
  return want;
}

void EventPoll::Update(int fd, Watch& watch, bool narrow) {
  const uint32_t want = Wanted(watch);
  // A notifier that goes leaves its condition in the set until the set reports it: most go
  // right before their socket is closed, which takes the socket out of the set by itself.
  // Once every notifier of a number has gone, the number may so have left the set, and the
  // next socket to get it is added afresh.
  const bool lingered = std::exchange(watch.lingering, false);
  if (!lingered && (want == watch.events || (!narrow && (want & ~watch.events) == 0))) return;
  epoll_event event{};
  event.events = want;
  event.data.u64 = static_cast<uint64_t>(fd);
  // A number that lingered is most often the same socket watched again: a change finds it
  // in the set, and one that does not (closed meanwhile) adds it below.
  int op = EPOLL_CTL_MOD;
  if (watch.events == 0) {
    op = EPOLL_CTL_ADD;
  } else if (want == 0) {
    op = EPOLL_CTL_DEL;
  }
  const auto change = [&](int how) {
    op = how;
    ++m_setChanges;
    return ::epoll_ctl(m_epoll, how, fd, &event);
  };
  int result = change(op);
  // The set may hold the number for a file that was closed since, and not the new file that
  // now has it, or the other way round.
  if (result != 0 && op == EPOLL_CTL_ADD && errno == EEXIST) {
    result = change(EPOLL_CTL_MOD);
  } else if (result != 0 && op == EPOLL_CTL_MOD && errno == ENOENT) {
    result = change(EPOLL_CTL_ADD);
  }
  if (result != 0) {
    if (op == EPOLL_CTL_DEL || errno == EBADF || errno == ENOENT) {
      // A file closed while the set held it, which another handle keeps open: the set
      // reports it under a number that is no longer its own, and only a new set is rid of it.
      m_rebuild = true;
    } else {
      std::fprintf(stderr, "EventPoll: socket %d cannot be watched (%s); its notifier stays silent\n", fd,
                   std::strerror(errno));
    }
    watch.events = 0;
    return;
  }
  watch.events = want;
}

void EventPoll::Rebuild() {
  m_rebuild = false;
  const int fresh = ::epoll_create1(EPOLL_CLOEXEC);
  if (fresh < 0) {
    std::fprintf(stderr, "EventPoll: the epoll set cannot be made anew (%s)\n", std::strerror(errno));
    return;
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTag;
  ::epoll_ctl(fresh, EPOLL_CTL_ADD, m_wake, &event);
  ::close(m_epoll);
  m_epoll = fresh;
  for (Watch& watch : m_watches) {
    if (watch.fd < 0) continue;
    watch.events = 0;
    watch.lingering = false;
    Update(watch.fd, watch, true);
    ReleaseIfIdle(watch);
  }
  m_rebuild = false;
}

void EventPoll::registerSocketNotifier(QSocketNotifier* notifier) {
  const int fd = static_cast<int>(notifier->socket());
  Watch* const watch = WatchOf(fd, true);
  if (watch == nullptr) return;
  const int kind = KindOf(notifier);
  if (watch->notifiers[kind] != nullptr && watch->notifiers[kind] != notifier) {
    std::fprintf(stderr, "EventPoll: a second notifier of one kind for socket %d replaces the first\n", fd);
  }
  watch->notifiers[kind] = notifier;
  if (kind == 0) {
    int accepts = 0;
    socklen_t size = sizeof accepts;
    watch->listening = ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepts, &size) == 0 && accepts != 0;
    if (watch->listening) watch->turn = 0;
  }
  Update(fd, *watch, false);
}

void EventPoll::unregisterSocketNotifier(QSocketNotifier* notifier) {
  const int fd = static_cast<int>(notifier->socket());
  Watch* const watch = WatchOf(fd, false);
  const int kind = KindOf(notifier);
  if (watch != nullptr && watch->notifiers[kind] == notifier) {
    watch->notifiers[kind] = nullptr;
    if (Wanted(*watch) == 0 && watch->events != 0) watch->lingering = true;
    ReleaseIfIdle(*watch);
  }
  for (std::vector<QSocketNotifier*>* pending : m_pending) {
    std::replace(pending->begin(), pending->end(), notifier, static_cast<QSocketNotifier*>(nullptr));
  }
}

void EventPoll::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) {
  m_timers.push_back(
      Timer{timerId, interval, timerType, object, Clock::now() + std::chrono::milliseconds(interval), false});
}

bool EventPoll::unregisterTimer(int timerId) {
  const auto it =
      std::find_if(m_timers.begin(), m_timers.end(), [timerId](const Timer& t) { return t.id == timerId; });
  if (it == m_timers.end()) return false;
  m_timers.erase(it);
  return true;
}

bool EventPoll::unregisterTimers(QObject* object) {
  const auto before = m_timers.size();
  std::erase_if(m_timers, [object](const Timer& t) { return t.object == object; });
  return m_timers.size() != before;
}

QList<QAbstractEventDispatcher::TimerInfo> EventPoll::registeredTimers(QObject* object) const {
  QList<TimerInfo> list;
  for (const Timer& t : m_timers) {
    if (t.object == object) list.append(TimerInfo(t.id, static_cast<int>(t.interval), t.type));
  }
  return list;
}

int EventPoll::remainingTime(int timerId) {
  const auto now = Clock::now();
  for (const Timer& t : m_timers) {
    if (t.id != timerId) continue;
    if (t.due <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(t.due - now).count());
  }
  return -1;
}

void EventPoll::NoteClosed(int fd) {
  auto* const poll = dynamic_cast<EventPoll*>(QAbstractEventDispatcher::instance());
  if (poll == nullptr) return;
  Watch* const watch = poll->WatchOf(fd, false);
  // Only a number whose notifiers have all gone: one watched still is another socket's.
  if (watch == nullptr || !watch->lingering || Wanted(*watch) != 0) return;
  watch->events = 0;
  watch->lingering = false;
  poll->ReleaseIfIdle(*watch);
}

void EventPoll::wakeUp() {
  // What the loop's own thread posts is delivered as its next pass begins, before the loop
  // waits again: the pass that runs must only not wait. A closed browser's last steps post
  // to their own thread, and the wake-up's write and read were two system calls a pass.
  if (t_running == this) {
    m_ownWake = true;
    return;
  }
  if (!m_wakeUps.testAndSetAcquire(0, 1)) return;
  const uint64_t one = 1;
  // A full counter already wakes the loop.
  [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

void EventPoll::interrupt() {
  m_interrupt.storeRelaxed(1);
  wakeUp();
}

int64_t EventPoll::NextTimerWaitNs() const {
  bool any = false;
  Clock::time_point earliest{};
  for (const Timer& t : m_timers) {
    if (t.running) continue;
    if (!any || t.due < earliest) earliest = t.due;
    any = true;
  }
  if (!any) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(earliest - Clock::now()).count();
  return std::max<int64_t>(left, 0);
}

int EventPoll::ActivateTimers() {
  if (m_timers.empty()) return 0;
  const auto now = Clock::now();
  std::vector<std::pair<Clock::time_point, int>> due;
  for (const Timer& t : m_timers) {
    if (!t.running && t.due <= now) due.emplace_back(t.due, t.id);
  }
  std::sort(due.begin(), due.end());
  int fired = 0;
  for (const auto& [when, id] : due) {
    auto find = [this, id = id] {
      return std::find_if(m_timers.begin(), m_timers.end(), [id](const Timer& t) { return t.id == id; });
    };
    auto it = find();
    // Stopped, or stopped and started again, by a handler that ran before it.
    if (it == m_timers.end() || it->running || it->due > now) continue;
    const auto interval = std::chrono::milliseconds(it->interval);
    it->due += interval;
    if (it->due < now) it->due = now + interval;
    it->running = true;
    QObject* const object = it->object;
    QTimerEvent event(id);
    QCoreApplication::sendEvent(object, &event);
    ++fired;
    it = find();
    if (it != m_timers.end()) it->running = false;
  }
  return fired;
}

bool EventPoll::processEvents(QEventLoop::ProcessEventsFlags flags) {
  m_interrupt.storeRelaxed(0);
  // Cleared before the posted events go: those they post in turn wait for the next pass.
  m_ownWake = false;
  t_running = this;
  emit awake();
  QCoreApplication::sendPostedEvents();

  const bool withTimers = !(flags & QEventLoop::X11ExcludeTimers);
  const bool withNotifiers = !(flags & QEventLoop::ExcludeSocketNotifiers);
  // A wake-up not yet taken means posted events wait: no wait then, as the plain dispatcher
  // does not wait while its thread has posted events left.
  const bool canWait = (flags & QEventLoop::WaitForMoreEvents) && !m_interrupt.loadRelaxed() &&
                       m_wakeUps.loadAcquire() == 0 && !m_ownWake;
  if (canWait) emit aboutToBlock();
  if (m_interrupt.loadRelaxed()) return false;
  if (m_rebuild) Rebuild();

  int64_t waitNs = 0;
  // What ran right before the wait may have posted to this thread.
  if (canWait && !m_ownWake) waitNs = withTimers ? NextTimerWaitNs() : -1;

  int handled = 0;
  if (!withNotifiers) {
    // Only the wake-up: the set would report the sockets' readiness over and over.
    pollfd wake{m_wake, POLLIN, 0};
    const int ms = waitNs < 0 ? -1 : static_cast<int>((waitNs + 999999) / 1000000);
    if (::poll(&wake, 1, ms) > 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof count);
      m_wakeUps.storeRelease(0);
      ++handled;
    }
  } else {
    epoll_event events[kMaxEvents];
    timespec span{};
    if (waitNs > 0) {
      span.tv_sec = static_cast<time_t>(waitNs / 1000000000);
      span.tv_nsec = static_cast<long>(waitNs % 1000000000);
    }
    int ready = ::epoll_pwait2(m_epoll, events, kMaxEvents, waitNs < 0 ? nullptr : &span, nullptr);
    if (ready < 0 && errno == ENOSYS) {
      const int ms = waitNs < 0 ? -1 : static_cast<int>((waitNs + 999999) / 1000000);
      ready = ::epoll_wait(m_epoll, events, kMaxEvents, ms);
    }
    if (ready < 0 && errno != EINTR) std::perror("EventPoll: epoll_wait");

    // The sockets reported, the one served longest ago first; the kernel's order among equals.
    // Each turn is read once, and the sort takes no memory: this runs every pass.
    std::pair<uint64_t, int> order[kMaxEvents];
    for (int i = 0; i < ready; ++i) {
      const Watch* const watch =
          events[i].data.u64 == kWakeTag ? nullptr : WatchOf(static_cast<int>(events[i].data.u64), false);
      order[i] = {watch != nullptr ? watch->turn : 0, i};
    }
    if (ready > 1) std::sort(order, order + ready);
    std::vector<QSocketNotifier*> pending;
    for (int k = 0; k < ready; ++k) {
      const epoll_event& event = events[order[k].second];
      if (event.data.u64 == kWakeTag) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof count);
        m_wakeUps.storeRelease(0);
        ++handled;
        continue;
      }
      const int fd = static_cast<int>(event.data.u64);
      Watch* const watch = WatchOf(fd, false);
      if (watch == nullptr || watch->events == 0) {
        // Reported for a number the set no longer has: see Update.
        m_rebuild = true;
        continue;
      }
      if (watch->lingering || (event.events & ~Wanted(*watch) & (EPOLLIN | EPOLLOUT | EPOLLPRI)) != 0) {
        Update(fd, *watch, true);  // what notifiers that went had asked for
      }
      const size_t before = pending.size();
      for (int kind = 0; kind < 3; ++kind) {
        if (watch->notifiers[kind] != nullptr && (event.events & kActivates[kind]) != 0) {
          pending.push_back(watch->notifiers[kind]);
        }
      }
      // Its turn is now: the handlers run in this order. A listening socket keeps the first
      // place: served after the others, it held each browser that connects for a pass.
      if (pending.size() != before && !watch->listening) watch->turn = ++m_turns;
      ReleaseIfIdle(*watch);
    }
    if (!pending.empty()) {
      m_pending.push_back(&pending);
      // By index: a handler may unregister notifiers that wait further on.
      for (size_t i = 0; i < pending.size(); ++i) {
        QSocketNotifier* const notifier = pending[i];
        if (notifier == nullptr) continue;
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(notifier, &event);
        ++handled;
      }
      m_pending.pop_back();
    }
  }
  if (withTimers) handled += ActivateTimers();
  return handled > 0;
}

}  // namespace tz
