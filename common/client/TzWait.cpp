#include "common/client/TzWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

// Exit codes of a wait's own loop; whatever else its exec returns came from a quit.
constexpr int kLookAgain = 0x7A57;
constexpr int kTimeUp = 0x7A58;

// The running waits' loops, innermost last (one thread: the user-interface thread).
std::vector<QEventLoop*>& RunningLoops() {
  static std::vector<QEventLoop*> loops;
  return loops;
}

}  // namespace

CTzWait::Result CTzWait::Run(const std::weak_ptr<void>& guard, const std::function<bool()>& ready,
                             uint32_t limitMs) {
  if (guard.expired()) return Result::kGone;
  if (ready()) return Result::kReady;
  if (QCoreApplication::instance() == nullptr) return Result::kGone;  // nothing could ever arrive

  QEventLoop loop;
  RunningLoops().push_back(&loop);
  struct Unregister {
    QEventLoop* loop;
    ~Unregister() {
      auto& loops = RunningLoops();
      loops.erase(std::remove(loops.begin(), loops.end(), loop), loops.end());
    }
  } unregister{&loop};

  bool timedOut = false;
  QTimer limit;
  if (limitMs != kNoLimit) {
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
      timedOut = true;
      loop.exit(kTimeUp);
    });
    limit.start(static_cast<int>(std::min<uint32_t>(limitMs, 0x7FFFFFFF)));
  }

  for (;;) {
    const int code = loop.exec();
    // A wake or the limit may have been overwritten by a quit that came in the same pass,
    // or the other way round; either way the loop is entered again only when nothing has
    // ended the wait, and a quit makes that exec return at once.
    if (guard.expired()) return Result::kGone;
    if (code != kLookAgain && code != kTimeUp) return Result::kQuit;
    if (ready()) return Result::kReady;
    if (timedOut) return Result::kTimedOut;
  }
}

void CTzWait::WakeAll() {
  for (QEventLoop* loop : RunningLoops()) loop->exit(kLookAgain);
}
