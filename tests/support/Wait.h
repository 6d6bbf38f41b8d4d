#pragma once

// Bounded waits for what a test cannot be told about directly. Each returns whether the
// condition came true before the bound; none loops longer than its bound.
//   PumpUntil:   runs the calling thread's Qt events meanwhile (sockets, timers and windows
//                under test live on this thread), at the loop level of the caller, so what
//                the caller's own level deleteLater'd stays alive; asks once everything
//                that is due has run, including what that set off at once (a new
//                connection's first bytes, say).
//   PumpUntilFirst: the same, but asks after every round of events: it returns at the
//                first moment the condition holds, before what was posted meanwhile runs
//                (for tests of what happens later, not inside a notice).
//   RunLoopUntil: runs a nested event loop meanwhile, which also deletes what was
//                deleteLater'd at the caller's level (for tests of that deletion).
//   WaitFor:     runs no events: for work on other threads or in other processes.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10),
                      const std::function<void()>& eachRound = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (eachRound) eachRound();
    // A pause between rounds lets what a peer sends together arrive together.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
inline bool PumpUntil(const std::function<bool()>& done, int limitMs,
                      const std::function<void()>& eachRound = nullptr) {
  return PumpUntil(done, std::chrono::milliseconds(limitMs), eachRound);
}

inline bool PumpUntilFirst(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  QTimer tick;  // wakes the loop so that `done` is asked again
  tick.start(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Runs the events for a while (to show that something does not happen, or to let what is
// already due arrive).
inline void PumpFor(std::chrono::milliseconds span, const std::function<void()>& eachRound = nullptr) {
  PumpUntil([] { return false; }, span, eachRound);
}

inline bool RunLoopUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  if (done()) return true;
  QElapsedTimer elapsed;
  elapsed.start();
  QEventLoop loop;
  QTimer check;
  check.setInterval(2);
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done() || elapsed.elapsed() > limit.count()) loop.quit();
  });
  check.start();
  loop.exec();
  return done();
}
inline bool RunLoopUntil(const std::function<bool()>& done, int limitMs) {
  return RunLoopUntil(done, std::chrono::milliseconds(limitMs));
}

inline void RunLoopFor(std::chrono::milliseconds span) {
  QEventLoop loop;
  QTimer::singleShot(span, &loop, &QEventLoop::quit);
  loop.exec();
}

inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(10),
                    std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace testsupport
