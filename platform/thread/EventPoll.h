#pragma once

#include <QAbstractEventDispatcher>
#include <QAtomicInt>

#include <chrono>
#include <cstdint>
#include <vector>

class QSocketNotifier;

namespace tz {

// An event dispatcher over one epoll set, for the threads that serve many sockets at once.
//
// Qt's plain dispatcher polls every registered descriptor on every pass and then hands the
// ready ones to their notifiers in the order of its own hash of their numbers. A connection
// thread watches its browsers, most of them idle between requests, and the server
// connections it keeps, idle until reused: every wait handed them all to the kernel, and a
// thread that kept 64 idle server connections served a fifth to a third fewer hits. Here the
// kernel keeps the set, a wait costs what is ready, and the ready sockets a wait returns take
// turns: the one served longest ago goes first, a listening socket before all. The kernel's
// own order keeps a socket it reported in its place, so one that became ready just after a
// wait came after every socket of the next, and being served last again, missed the wait
// after that too: at 256 kept browsers on a thread, one request in fifty waited two passes.
//
// It behaves as the plain dispatcher does where the rest of the code relies on it: a pass
// announces itself (awake) before it delivers posted events, and its wait (aboutToBlock)
// after them, right before it waits; read, write and exception notifiers are activated
// for the same conditions (a hang-up or an error activates all three); a timer fires at most
// once a pass and never while its own handler runs; a pass may run nested inside a handler.
class EventPoll final : public QAbstractEventDispatcher {
 public:
  // Null, with a line on standard error, when the kernel gives no epoll set or wake-up
  // handle (out of descriptors): the thread then keeps Qt's own dispatcher.
  static EventPoll* Create();
  ~EventPoll() override;

  bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

  void registerSocketNotifier(QSocketNotifier* notifier) override;
  void unregisterSocketNotifier(QSocketNotifier* notifier) override;

  void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
  bool unregisterTimer(int timerId) override;
  bool unregisterTimers(QObject* object) override;
  QList<TimerInfo> registeredTimers(QObject* object) const override;
  int remainingTime(int timerId) override;

  // Called on a loop's thread right after it closed `fd`, whose notifiers have gone: the
  // close took it out of the set, and the next socket to get the number is added with one
  // change instead of a failed one first. (Should another handle keep the file open, the set
  // holds it under a number that is no longer its own, which no change could tell either.)
  // Nothing on a thread without an EventPoll.
  static void NoteClosed(int fd);

  void wakeUp() override;
  void interrupt() override;

  // The changes made to the epoll set so far, each a system call; on the loop's thread.
  uint64_t SetChanges() const { return m_setChanges; }

 private:
  using Clock = std::chrono::steady_clock;

  struct Watch {
    QSocketNotifier* notifiers[3] = {nullptr, nullptr, nullptr};  // read, write, exception
    uint64_t turn = 0;       // when it was last served, by the count of sockets served; 0: never
    int fd = -1;             // -1: a free slot
    uint32_t events = 0;     // what the epoll set has for the descriptor; 0: not in it
    bool lingering = false;  // its notifiers have all gone; closing it may have taken it out
    bool listening = false;  // a listening socket: first in every pass it is ready in
  };
  struct Timer {
    int id;
    qint64 interval;  // ms
    Qt::TimerType type;
    QObject* object;
    Clock::time_point due;
    bool running;  // its handler runs now (a nested pass must not fire it again)
  };

  EventPoll(int epoll, int wake);
  Watch* WatchOf(int fd, bool make);
  // Gives the slot of a watch that neither asks for anything nor may be in the set back.
  void ReleaseIfIdle(Watch& watch);
  static uint32_t Wanted(const Watch& watch);
  // Brings the set's entry for `fd` to what its notifiers ask, or, unless `narrow`, to at
  // least that.
  void Update(int fd, Watch& watch, bool narrow);
  void Rebuild();
  // The wait a pass may make, in ns: -1 for none due, 0 when a timer is due.
  int64_t NextTimerWaitNs() const;
  int ActivateTimers();

  int m_epoll;
  int m_wake;  // eventfd
  bool m_rebuild = false;
  uint64_t m_setChanges = 0;
  uint64_t m_turns = 0;  // sockets served so far
  QAtomicInt m_wakeUps;
  bool m_ownWake = false;  // the loop's own thread posted since its pass began
  QAtomicInt m_interrupt;
  // Every connection thread sees descriptor numbers up to the process's highest, and watches
  // only its own share: a watch apiece by number cost each thread 48 bytes for every socket of
  // the process, idle browsers of the other threads among them, a third of what an idle
  // browser cost in all. The numbers keep 4 bytes each; the watches are slots, reused.
  std::vector<uint32_t> m_slotOf;  // by descriptor number: its watch's slot + 1; 0: none
  std::vector<Watch> m_watches;
  std::vector<uint32_t> m_freeSlots;
  std::vector<Timer> m_timers;
  // The notifiers the passes that run now have still to activate, the innermost last: an
  // unregistered notifier is taken out of each.
  std::vector<std::vector<QSocketNotifier*>*> m_pending;
};

}  // namespace tz
