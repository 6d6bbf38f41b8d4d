#pragma once

#include "common/client/ClientScope.h"

#include <cstdint>
#include <functional>
#include <memory>

class QEventLoop;

// One synchronous wait of the manager's user-interface thread: it runs the thread's events
// (socket notices, timers, queued calls, input) in a nested loop until what it waits for has
// come, the object it waits on is gone, the program is asked to quit, or its time runs out.
//
// The object waited on holds a guard (a shared_ptr it frees when it goes); the wait keeps a
// weak copy and looks at nothing else once the guard has expired, so an object deleted while
// the wait runs (by a handler inside it) is never touched again.
//
// A quit asked for while the wait runs (QCoreApplication::exit or quit, which end every
// loop of the thread) ends the wait; the loops outside it have been told to end as well, so
// the program still quits once the caller returns. A wait that starts after a quit ends at
// once with kQuit.
//
// Whatever may make a running wait's condition true calls WakeAll, which has every running
// wait look again.
class CTzWait {
 public:
  enum class Result { kReady, kGone, kQuit, kTimedOut };
  // No time limit.
  static constexpr uint32_t kNoLimit = 0;

  // Runs the wait. `ready` is asked only while `guard` lives.
  static Result Run(const std::weak_ptr<void>& guard, const std::function<bool()>& ready,
                    uint32_t limitMs = kNoLimit);

  // Has every running wait look at its condition again.
  static void WakeAll();
};
