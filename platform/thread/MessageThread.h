#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/thread/Event.h"
#include "platform/thread/Timeout.h"

class QEventLoop;
class QThread;

namespace tz {

class MessagePump;
class RunGate;

// A thread with a message queue and a Qt event loop. Other threads post it messages
// (id, wParam, lParam); it runs them in the order they were posted, through OnThreadMessage,
// between the Qt events of its own objects (socket notifiers, timers, queued calls). Each
// pass runs the messages that were queued when it began; those posted meanwhile wait for
// the next pass, after the loop has looked at the thread's other events.
//
// A subclass overrides the handlers. A MessageThread either runs on a new thread (Start)
// or takes over the calling thread (AttachCurrentThread, then Run), which is how the host's
// main thread becomes the engine thread. A QCoreApplication must exist before either.
//
// Thread timers (SetTimer) come to OnTimer. A timer that is due is handled before the next
// queued message, so a busy queue cannot starve a timer; each timer fires at most once per
// pass, then is due again one interval after it fired.
//
// A quit message (PostQuit, or Post of kQuitMessage) ends the loop. A started thread then
// drops what is still queued, runs OnExit and ends; from the moment its loop ends, Post and
// SetTimer fail. An attached thread keeps the rest of its queue for its next pump or Run.
//
// A thread bound to a RunGate runs each message and timer handler with a slot of it, and lets
// the slot go while it waits in WaitPumping.
//
// Lifetime: a thread's object must outlive the thread. Stop() posts quit and waits; a
// subclass stops its thread in its own destructor, because the handlers are its methods.
// There is no safe way to kill a thread: when a thread does not end within the bound the
// caller gives it, hand the object to Abandon, which logs and keeps it alive for good.
class MessageThread {
 public:
  static constexpr uint32_t kQuitMessage = 0x0012;
  // Shortest timer interval; shorter requests are raised to it.
  static constexpr uint32_t kMinTimerMs = 10;
  // Bound and step of Stop().
  static constexpr uint32_t kStopTimeoutMs = 10000;
  static constexpr uint32_t kStopStepMs = 100;

  MessageThread();
  virtual ~MessageThread();
  MessageThread(const MessageThread&) = delete;
  MessageThread& operator=(const MessageThread&) = delete;

  // Starts the thread and returns once it accepts messages and OnStart has run; false when
  // this object was started or attached before, or no thread could be made.
  bool Start();

  // Makes the calling thread this object's thread, without running a loop yet: from now on
  // posts are accepted and PumpMessages/WaitPumping/Run deliver them here. False when the
  // calling thread already has a MessageThread or this object is in use.
  bool AttachCurrentThread();
  // Undoes AttachCurrentThread (on the same thread): posts fail from now on and what was
  // still queued is dropped.
  void DetachCurrentThread();
  // Runs the loop on the attached calling thread until a quit message, and consumes that
  // quit, so a later Run runs again. A quit that came while no Run was active (in a
  // WaitPumping, say) makes the next Run return at once. False when not called on the
  // attached thread.
  bool Run();

  // Queues a message for the thread; false when the thread is gone or was never started.
  // Safe from any thread, the thread itself included.
  bool Post(uint32_t id, uintptr_t wParam = 0, intptr_t lParam = 0);
  bool PostQuit() { return Post(kQuitMessage); }

  // Starts or restarts timer `timerId`; false when the thread is gone. Safe from any thread.
  bool SetTimer(uint32_t timerId, uint32_t intervalMs);
  // Stops the timer; no OnTimer for it follows once this returns on the thread itself.
  bool KillTimer(uint32_t timerId);

  // Waits for a started thread to end; true when it has (or never started).
  bool Wait(uint32_t timeoutMs = kInfinite);
  // For a started thread, from another thread: posts quit and waits up to kStopStepMs for
  // the end, again and again while the post is taken (each post also breaks a nested
  // WaitPumping), up to timeoutMs in all. True when the thread ended.
  bool Stop(uint32_t timeoutMs = kStopTimeoutMs);

  // True while posts are accepted.
  bool IsRunning() const;
  // True when called on this object's thread.
  bool IsCurrent() const;

  // The MessageThread of the calling thread, or null.
  static MessageThread* Current();
  // Dispatches what is waiting on the calling thread: Qt events, then due timers and thread
  // messages of its MessageThread (if it has one). Does not block.
  static void PumpMessages();
  // Waits for `event` while dispatching the calling thread's messages and Qt events, without
  // spinning. True when the event was set (an auto-reset event is then reset); false when
  // the time ran out or a quit message came for this thread meanwhile (see QuitPending).
  static bool WaitPumping(Event& event, uint32_t timeoutMs);
  // True when the calling thread's loop has been asked to quit and has not yet left.
  static bool QuitPending();

  // For a thread that did not end within its bound: logs to standard error and keeps the
  // object alive for the rest of the process, since freeing it under a running thread
  // would be worse than the leak. A thread that has ended is simply destroyed.
  static void Abandon(std::unique_ptr<MessageThread> thread);

 protected:
  // On the new thread, before Start returns (not called for an attached thread).
  virtual void OnStart() {}
  virtual void OnThreadMessage(uint32_t /*id*/, uintptr_t /*wParam*/, intptr_t /*lParam*/) {}
  virtual void OnTimer(uint32_t /*timerId*/) {}
  // On the thread after its loop ended, before it finishes (not called for an attached
  // thread).
  virtual void OnExit() {}

 private:
  friend class MessagePump;
  class Worker;

  struct Message {
    uint32_t id;
    uintptr_t wParam;
    intptr_t lParam;
  };
  struct Timer {
    WaitClock::duration interval;
    WaitClock::time_point due;
  };

  void ThreadMain();
  void RunLoop();
  void Dispatch();
  void FireDueTimers();
  void RearmTimer();
  void WakeLocked();
  // On the plain polling dispatcher the thread tells when its loop is about to wait and when
  // a pass begins (HookPasses): a post from another thread while it is awake wakes nothing,
  // since the loop looks at the queue before it waits and as each pass begins.
  void HookPasses(MessagePump* pump);
  void OnLoopBlocking();
  void OnLoopAwake();
  void Bind(MessagePump* pump);
  void Unbind();

  mutable std::mutex m_lock;  // guards the queue, the timers, m_alive, m_pump and the flags below
  std::deque<Message> m_queue;
  std::map<uint32_t, Timer> m_timers;
  bool m_alive = false;
  bool m_used = false;
  bool m_wakePosted = false;
  bool m_passesHooked = false;  // OnLoopBlocking and OnLoopAwake come
  bool m_loopWaiting = false;   // from OnLoopBlocking to the next OnLoopAwake
  MessagePump* m_pump = nullptr;

  // Touched only on the object's own thread.
  bool m_quit = false;
  QEventLoop* m_loop = nullptr;
  std::unique_ptr<MessagePump> m_attachedPump;

  std::unique_ptr<QThread> m_thread;
  Event m_started{Event::kManualReset};
};

}  // namespace tz
