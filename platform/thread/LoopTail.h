#pragma once

#include <functional>

namespace tz {

// Work that a thread hands to its own event loop for later, without waking the loop. A Qt
// post to one's own thread has the loop run one more pass for it, and under the plain
// dispatcher writes the loop's wake-up handle, which the loop then reads back: on a
// connection thread that was six system calls for each browser it served.
//
// A deferred call runs on the same thread, in its turn, at the loop's next tail: when the
// pass that is running has handled its events and the loop is about to wait, or when the
// next pass begins, whichever comes first. So it runs before the loop waits again, as a posted
// call would.
//
// What a deferred call defers in its turn runs in the next pass, after the loop has looked at
// its descriptors and timers, or, right before a wait, in the same tail for a few rounds (then
// the loop is woken once for the rest). A call that runs a nested loop has that loop's tails
// run what is deferred meanwhile.
//
// Defer returns false, and the caller posts as before, on a thread whose event dispatcher does
// not report both moments in that order: only the plain descriptor-polling one and the
// message threads' EventPoll do.
class LoopTail {
 public:
  // Queues `call` for the calling thread's loop tail; `owner` names it for Cancel.
  static bool Defer(const void* owner, std::function<void()> call);
  // Whether the calling thread's dispatcher is one Defer works on.
  static bool IsAvailable();
  // Drops the calls of `owner` that the calling thread has not run yet, those of a tail that
  // is running included. An owner going away calls it on the thread it deferred on.
  static void Cancel(const void* owner);
};

}  // namespace tz
