#include "platform/thread/MessageThread.h"

#include <QAbstractEventDispatcher>
#include <QBasicTimer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include "platform/thread/EventPoll.h"
#include "platform/thread/LoopTail.h"
#include "platform/thread/RunGate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace tz {
namespace {

thread_local MessageThread* t_current = nullptr;

QEvent::Type WakeEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

int CeilMs(WaitClock::duration span) {
  if (span <= WaitClock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(span).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, 0x7FFFFFFF));
}

QDeadlineTimer ToDeadline(uint32_t timeoutMs) {
  if (timeoutMs == kInfinite) return QDeadlineTimer(QDeadlineTimer::Forever);
  return QDeadlineTimer(static_cast<qint64>(timeoutMs));
}

std::mutex g_abandonedLock;

std::vector<MessageThread*>& AbandonedThreads() {
  // Never destroyed: the threads in it may still run while the process exits.
  static auto* threads = new std::vector<MessageThread*>();
  return *threads;
}

}  // namespace

// The thread's Qt face: posts wake it through one custom event, and one Qt timer wakes it
// when the earliest thread timer is due. It lives on, and is used only by, its thread.
class MessagePump final : public QObject {
 public:
  explicit MessagePump(MessageThread& owner) : m_owner(owner) {}

  void Arm(int ms) { m_timer.start(ms, Qt::PreciseTimer, this); }
  void Disarm() { m_timer.stop(); }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == WakeEventType()) {
      m_owner.Dispatch();
      return true;
    }
    return QObject::event(event);
  }

  void timerEvent(QTimerEvent* event) override {
    if (event->timerId() != m_timer.timerId()) return;
    m_timer.stop();
    m_owner.Dispatch();
  }

 private:
  MessageThread& m_owner;
  QBasicTimer m_timer;
};

class MessageThread::Worker final : public QThread {
 public:
  explicit Worker(MessageThread& owner) : m_owner(owner) {}

 protected:
  void run() override { m_owner.ThreadMain(); }

 private:
  MessageThread& m_owner;
};

MessageThread::MessageThread() = default;

MessageThread::~MessageThread() {
  if (m_thread && !m_thread->isFinished() && m_thread->isRunning()) {
    // Freeing the object under its running thread is never done; wait for it instead.
    std::fprintf(stderr, "MessageThread %p destroyed while its thread runs; waiting for it to end\n",
                 static_cast<void*>(this));
    PostQuit();
    m_thread->wait();
  }
  if (m_attachedPump) {
    if (!IsCurrent()) {
      std::fprintf(stderr, "MessageThread %p destroyed away from the thread it is attached to\n",
                   static_cast<void*>(this));
      std::abort();
    }
    DetachCurrentThread();
  }
}

bool MessageThread::Start() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_used) return false;
    m_used = true;
  }
  m_thread = std::make_unique<Worker>(*this);
  // The thread takes the dispatcher over; without one it makes Qt's own.
  if (EventPoll* const poll = EventPoll::Create()) m_thread->setEventDispatcher(poll);
  m_thread->start();
  if (!m_thread->isRunning() && !m_thread->isFinished()) {
    std::fprintf(stderr, "MessageThread %p: the thread could not be started\n", static_cast<void*>(this));
    m_thread.reset();
    return false;
  }
  m_started.Wait(kInfinite);
  return true;
}

bool MessageThread::AttachCurrentThread() {
  if (t_current != nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_used) return false;
    m_used = true;
  }
  m_attachedPump = std::make_unique<MessagePump>(*this);
  t_current = this;
  Bind(m_attachedPump.get());
  return true;
}

void MessageThread::DetachCurrentThread() {
  if (!IsCurrent() || !m_attachedPump) return;
  Unbind();
  m_attachedPump.reset();
  m_quit = false;
  t_current = nullptr;
}

bool MessageThread::Run() {
  if (!IsCurrent() || !m_attachedPump) return false;
  RunLoop();
  m_quit = false;
  return true;
}

bool MessageThread::Post(uint32_t id, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_alive) return false;
  m_queue.push_back(Message{id, wParam, lParam});
  // An awake loop looks at the queue before it waits: only a waiting one needs the wake-up.
  if (m_passesHooked && !m_loopWaiting && !IsCurrent()) return true;
  WakeLocked();
  return true;
}

bool MessageThread::SetTimer(uint32_t timerId, uint32_t intervalMs) {
  const auto interval = std::chrono::milliseconds(std::max(intervalMs, kMinTimerMs));
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_alive) return false;
  m_timers[timerId] = Timer{interval, WaitClock::now() + interval};
  WakeLocked();  // the thread re-arms its Qt timer for the new due time
  return true;
}

bool MessageThread::KillTimer(uint32_t timerId) {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_timers.erase(timerId) != 0;
}

bool MessageThread::Wait(uint32_t timeoutMs) {
  if (!m_thread) return !IsRunning();
  if (!m_thread->isFinished() && !m_thread->wait(ToDeadline(timeoutMs))) return false;
  // The thread's last act was to release this lock: taking it orders everything the thread
  // did before whatever its waiter does next, in terms that race checkers see too (they
  // cannot see into Qt's own join).
  std::lock_guard<std::mutex> lock(m_lock);
  return true;
}

bool MessageThread::Stop(uint32_t timeoutMs) {
  if (!m_thread) return Wait(0);  // never started, or attached: there is no thread to end
  uint32_t waited = 0;
  for (;;) {
    const uint32_t left = timeoutMs == kInfinite ? kInfinite : timeoutMs - waited;
    // A refused post means the loop is over and only OnExit is left to finish.
    if (!PostQuit()) return Wait(left);
    const uint32_t step = std::min(kStopStepMs, left);
    if (Wait(step)) return true;
    if (timeoutMs != kInfinite) {
      waited += step;
      if (waited >= timeoutMs) return false;
    }
  }
}

bool MessageThread::IsRunning() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_alive;
}

bool MessageThread::IsCurrent() const {
  return t_current == this;
}

MessageThread* MessageThread::Current() {
  return t_current;
}

void MessageThread::PumpMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (t_current != nullptr) t_current->Dispatch();
}

bool MessageThread::WaitPumping(Event& event, uint32_t timeoutMs) {
  MessageThread* const current = t_current;
  QAbstractEventDispatcher* const dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher == nullptr) return event.Wait(timeoutMs);  // nothing to pump on this thread

  // Set() from any thread wakes this thread's event loop so that the loop below looks again.
  const std::function<void()> waker = [dispatcher] { dispatcher->wakeUp(); };
  event.AddWaker(&waker);
  struct Unregister {
    Event& event;
    const std::function<void()>* waker;
    ~Unregister() { event.RemoveWaker(waker); }
  } unregister{event, &waker};

  // A wait is not running: the slot of a bounded thread goes to others meanwhile.
  RunGate::Leave waiting;
  const auto deadline = DeadlineAfter(timeoutMs == kInfinite ? 0 : timeoutMs);
  QTimer wakeAtDeadline;
  wakeAtDeadline.setSingleShot(true);
  wakeAtDeadline.setTimerType(Qt::PreciseTimer);
  for (;;) {
    if (event.Wait(0)) return true;
    if (current != nullptr && current->m_quit) return false;
    if (current != nullptr) current->Dispatch();
    if (event.Wait(0)) return true;
    if (current != nullptr && current->m_quit) return false;
    if (timeoutMs != kInfinite) {
      const auto left = deadline - WaitClock::now();
      if (left <= WaitClock::duration::zero()) return false;
      wakeAtDeadline.start(std::max(CeilMs(left), 1));
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

bool MessageThread::QuitPending() {
  return t_current != nullptr && t_current->m_quit;
}

void MessageThread::Abandon(std::unique_ptr<MessageThread> thread) {
  if (!thread || !thread->m_thread || thread->Wait(0)) return;  // ended: freed here as usual
  std::fprintf(stderr,
               "MessageThread %p did not end within its bound; it is left running and its object is kept\n",
               static_cast<void*>(thread.get()));
  std::lock_guard<std::mutex> lock(g_abandonedLock);
  AbandonedThreads().push_back(thread.release());
}

void MessageThread::ThreadMain() {
  t_current = this;
  auto pump = std::make_unique<MessagePump>(*this);
  Bind(pump.get());
  OnStart();
  m_started.Set();
  RunLoop();
  Unbind();
  // The quit is spent; OnExit may still wait while pumping Qt events.
  m_quit = false;
  OnExit();
  pump.reset();
  t_current = nullptr;
  std::lock_guard<std::mutex> lock(m_lock);
}

void MessageThread::RunLoop() {
  {
    // Deliver whatever came while no loop ran (before Start returned, or after a Run).
    std::lock_guard<std::mutex> lock(m_lock);
    WakeLocked();
  }
  if (m_quit) return;
  QEventLoop loop;
  QEventLoop* const outer = std::exchange(m_loop, &loop);
  loop.exec();
  m_loop = outer;
}

void MessageThread::Dispatch() {
  // A pass runs what was queued when it began. What is posted meanwhile woke the loop again
  // and runs in the next pass, after the loop has looked at the thread's sockets and
  // timers: a steady stream of posts would otherwise keep them waiting for as long as it
  // lasts.
  size_t budget = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_wakePosted = false;
    budget = m_queue.size();
  }
  while (!m_quit) {
    FireDueTimers();
    if (budget == 0) break;
    --budget;
    Message message{};
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_queue.empty()) break;
      message = m_queue.front();
      m_queue.pop_front();
    }
    if (message.id == kQuitMessage) {
      m_quit = true;
      // Takes effect when control gets back to the loop, after any nested wait unwinds.
      if (m_loop != nullptr) m_loop->exit(0);
      break;
    }
    RunGate::Scope running;
    OnThreadMessage(message.id, message.wParam, message.lParam);
  }
  if (!m_quit) RearmTimer();
}

void MessageThread::FireDueTimers() {
  const auto now = WaitClock::now();
  std::vector<uint32_t> due;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& [id, timer] : m_timers) {
      if (timer.due <= now) due.push_back(id);
    }
  }
  // Each timer at most once per pass, so a short interval cannot hold back the queue.
  for (const uint32_t id : due) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      const auto it = m_timers.find(id);
      if (it == m_timers.end() || it->second.due > now) continue;  // killed or reset meanwhile
      it->second.due = WaitClock::now() + it->second.interval;
    }
    {
      RunGate::Scope running;
      OnTimer(id);
    }
    if (m_quit) return;
  }
}

void MessageThread::RearmTimer() {
  MessagePump* pump = nullptr;
  bool any = false;
  WaitClock::time_point earliest{};
  {
    std::lock_guard<std::mutex> lock(m_lock);
    pump = m_pump;
    for (const auto& entry : m_timers) {
      if (!any || entry.second.due < earliest) earliest = entry.second.due;
      any = true;
    }
  }
  if (pump == nullptr) return;
  if (any) {
    pump->Arm(CeilMs(earliest - WaitClock::now()));
  } else {
    pump->Disarm();
  }
}

void MessageThread::WakeLocked() {
  if (m_wakePosted || m_pump == nullptr) return;
  m_wakePosted = true;
  // A post to its own thread finds the loop awake: the pass runs at its tail, with no round
  // through the wake-up handle.
  if (IsCurrent() && LoopTail::Defer(this, [this] { Dispatch(); })) return;
  // Qt takes ownership of a posted event.
  QCoreApplication::postEvent(m_pump, new QEvent(WakeEventType()));
}

void MessageThread::Bind(MessagePump* pump) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pump = pump;
    m_alive = true;
  }
  HookPasses(pump);
}

void MessageThread::HookPasses(MessagePump* pump) {
  if (!LoopTail::IsAvailable()) return;
  QAbstractEventDispatcher* const dispatcher = QAbstractEventDispatcher::instance();
  // With the pump as context: the connections end with it.
  QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, pump, [this] { OnLoopBlocking(); });
  QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, pump, [this] { OnLoopAwake(); });
  std::lock_guard<std::mutex> lock(m_lock);
  m_passesHooked = true;
  m_loopWaiting = false;
}

void MessageThread::OnLoopBlocking() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_queue.empty()) {
      m_loopWaiting = true;
      return;
    }
  }
  // Posted while the pass ran without a wake-up, or waiting for the tail: run before the wait.
  Dispatch();
  std::lock_guard<std::mutex> lock(m_lock);
  m_loopWaiting = true;
  // What came meanwhile waits for the next pass, after the loop has looked at its sockets: a
  // wake-up event, since a call deferred to the tail from here on would wait for the next one.
  if (!m_queue.empty() && m_pump != nullptr) {
    m_wakePosted = true;
    QCoreApplication::postEvent(m_pump, new QEvent(WakeEventType()));
  }
}

void MessageThread::OnLoopAwake() {
  bool pending = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_loopWaiting = false;
    pending = !m_queue.empty() && !m_wakePosted;
  }
  if (pending) Dispatch();
}

void MessageThread::Unbind() {
  if (IsCurrent()) LoopTail::Cancel(this);
  std::lock_guard<std::mutex> lock(m_lock);
  m_alive = false;
  m_pump = nullptr;
  m_wakePosted = false;
  m_passesHooked = false;
  m_loopWaiting = false;
  m_queue.clear();
  m_timers.clear();
}

}  // namespace tz
