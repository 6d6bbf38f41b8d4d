// What an engine's replies can make the manager's session hold, against an engine on a
// thread of its own that writes to a real loopback socket as fast as the manager reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryAppBase.h"
#include "common/records/VersionText.h"
#include "common/settings/SettingsStore.h"
#include "tests/TzOrrery/OrreryTestSupport.h"

namespace {

using namespace orrery_test;

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;
const std::string kLost = "Connection with Corvantile engine has been closed.";

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Takes one manager, answers its login and then, once told, writes `replies` in turn; it
// stops at the first send that fails (the manager closed the connection).
class FloodingEngine {
 public:
  // A frame whose text is `head` and then `fill` bytes of 'x'. The fill goes out in pieces
  // of one small buffer, so that a flood of long replies is never held whole in the test.
  struct Reply {
    std::string head;
    size_t fill = 0;
  };

  FloodingEngine() {
    m_listen = ListenOnLoopback(0, &m_port);
    // Every wait of the thread is bounded, so a test that fails early still ends.
    const timeval limit{10, 0};
    ::setsockopt(m_listen, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~FloodingEngine() {
    m_go = true;
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listen);
  }
  unsigned Port() const { return m_port; }

  void Run(std::vector<Reply> replies) {
    m_thread = std::thread([this, replies = std::move(replies)] {
      const int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) {
        m_done = true;
        return;
      }
      const timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      std::string in;
      char buffer[4096];
      while (in.find(Frame(Text("67"))) == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        in.append(buffer, static_cast<size_t>(got));
      }
      Send(fd, Frame(Text("36 1 + 1 " + GetVersionText())));
      while (!m_go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const std::string piece(64 * kKiB, 'x');
      for (const Reply& reply : replies) {
        if (!SendReply(fd, reply, piece)) break;
      }
      ::close(fd);
      m_done = true;
    });
  }
  void Go() { m_go = true; }
  bool Done() const { return m_done; }
  bool Refused() const { return m_failed; }

 private:
  // The frame's length prefix and head, its fill, then the text's closing NUL.
  bool SendReply(int fd, const Reply& reply, std::string_view piece) {
    const size_t length = reply.head.size() + reply.fill + 1;
    std::string start;
    for (int i = 0; i < 4; ++i) start += static_cast<char>((length >> (8 * i)) & 0xFF);
    if (!Send(fd, start + reply.head)) return false;
    for (size_t left = reply.fill; left > 0;) {
      const size_t n = std::min(left, piece.size());
      if (!Send(fd, piece.substr(0, n))) return false;
      left -= n;
    }
    return Send(fd, std::string_view("\0", 1));
  }
  bool Send(int fd, std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        m_failed = true;
        return false;
      }
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  int m_listen = -1;
  unsigned m_port = 0;
  std::atomic<bool> m_go{false};
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_failed{false};
  std::thread m_thread;
};

TEST(TzMachineBounds, ValueRepliesPastTheLongestValueLoseTheConnectionBeforeTheyAreHeld) {
  ScratchHive hive;
  BoxRecorder boxes;
  CTzOrreryAppBase app;
  CTzMachine* current = nullptr;
  HintRecorder hints(app.Document(), current);
  FloodingEngine engine;
  SaveEngine(app, engine.Port());
  // The longest value the engine keeps is taken; then 40 value replies of 8 MiB, each with
  // an id of its own.
  const std::string longest(CSettingsStore::kMaxStringLength, 'v');
  std::vector<FloodingEngine::Reply> replies{{"6 1 + SysAdminLine1 " + longest, 0}};
  for (int i = 0; i < 40; ++i) {
    replies.push_back({"6 " + std::to_string(100 + i) + " + SysAdminLine2 ", 8 * kMiB});
  }
  engine.Run(std::move(replies));
  auto session = std::make_unique<CTzMachine>(app, std::string("127.0.0.1"), std::string("127.0.0.1"));
  current = session.get();
  ASSERT_EQ(ConnectAndWait(*session), 0);
  ASSERT_EQ(session->GetOutcome(), CTzMachine::Outcome::kReady);

  const size_t before = ResidentBytes();
  size_t resident = before;
  size_t held = 0;
  engine.Go();
  ASSERT_TRUE(PumpUntil(
      [&] {
        held = std::max(held, session->GetSocket().HeldBytes());
        resident = std::max(resident, ResidentBytes());
        return engine.Done();
      },
      60s));
  EXPECT_TRUE(engine.Refused()) << "the manager read every reply";
  EXPECT_TRUE(session->IsClosed());
  EXPECT_LE(held, 256 * kKiB);
  EXPECT_LT(resident - before, 64 * kMiB) << "the replies were 320 MiB";
  ASSERT_EQ(hints.Count(kHintSetupValue), 1u);
  const auto value = std::find_if(hints.hints.begin(), hints.hints.end(), [](const HintRecorder::Hint& seen) {
    return seen.hint == kHintSetupValue;
  });
  EXPECT_EQ(value->name, "SysAdminLine1");
  EXPECT_EQ(value->value, longest);
  PumpFor(20ms);
  EXPECT_EQ(boxes.Count(kLost), 1u);
  current = nullptr;
}

}  // namespace
