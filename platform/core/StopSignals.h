#pragma once

#include <functional>
#include <memory>

namespace tz {

// SIGTERM and SIGINT (a desktop session's logout, `kill`, Ctrl-C) turned into a call on the
// thread that made the object, from that thread's event loop: the handler only writes a
// byte to a pipe, whose read end a socket notifier watches, so the call may do anything a
// menu command may. One object at a time per process; while it lives a signal no longer
// ends the process at once, and the former handlers come back when it goes. A signal that
// comes before the event loop runs is kept until it does.
class StopSignals {
 public:
  explicit StopSignals(std::function<void()> onStop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the pipe or the handlers could not be set up (the signals then keep their
  // former effect).
  bool IsInstalled() const;

 private:
  class Watch;
  std::unique_ptr<Watch> m_watch;
};

}  // namespace tz
