// What one local client can make the tray-menu extension server hold, measured while the
// client floods it on a real loopback socket: the server's own count of the bytes it holds for
// its clients, and the process's resident memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "LNM/monitor/trayext/TrayExtListenSocket.h"
#include "tests/LNM/monitor/MonitorTestSupport.h"
#include "tests/support/FrameBuffer.h"

namespace {

using namespace monitor_test;

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

std::string Frame(const std::string& payload) {
  return FakeMonitorServer::Frame(payload);
}

std::string TextFrame(const std::string& text) {
  return Frame(FakeMonitorServer::Text(text));
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// A blocking loopback connection to the extension; `receiveBuffer` (when not 0) is set
// before the connect, so that a client that never reads leaves its answers to the server.
int ConnectTo(unsigned port, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  // A send that the server never takes ends within this bound instead of hanging the test.
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A client on a thread of its own that writes `count` copies of `frames` as fast as the
// server takes them and never reads; it stops at the first send that fails (the server
// closed the connection).
class Flood {
 public:
  Flood(unsigned port, std::string frames, size_t count, int receiveBuffer = 0)
      : m_fd(ConnectTo(port, receiveBuffer)), m_frames(std::move(frames)), m_count(count) {}
  // Starts writing.
  void Start() {
    m_thread = std::thread([this, frames = m_frames, count = m_count] {
      for (size_t i = 0; i < count && !m_failed; ++i) {
        size_t sent = 0;
        while (sent < frames.size()) {
          const ssize_t n = ::send(m_fd, frames.data() + sent, frames.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) {
            m_failed = true;
            break;
          }
          sent += static_cast<size_t>(n);
          m_sent += static_cast<size_t>(n);
        }
      }
      m_done = true;
    });
  }
  ~Flood() {
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
  }
  bool Connected() const { return m_fd >= 0; }
  bool Done() const { return m_done; }
  // A send failed: the server closed the connection.
  bool Refused() const { return m_failed; }
  size_t Sent() const { return m_sent; }

 private:
  int m_fd;
  std::string m_frames;
  size_t m_count;
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_failed{false};
  std::atomic<size_t> m_sent{0};
  std::thread m_thread;
};

class TrayExtBoundsTest : public testing::Test {
 protected:
  void SetUp() override {
    m_app = MakeMonitor(m_env, m_tray);
    CMonitorProfile::WriteInt("Setup", "Port", testsupport::FreeLoopbackPort());
    ASSERT_EQ(m_app->InitInstance(""), 1);
    m_app->SinkWnd()->StopTimer();
    ASSERT_NE(m_app->ExtensionServer(), nullptr);
  }
  void TearDown() override { DropMonitor(m_app); }
  CTrayExtListenSocket& Server() { return *m_app->ExtensionServer(); }

  // Runs the events until the flood has ended and the server has let the client go (or a
  // bound passes), and returns the most the server held for its clients meanwhile;
  // `rssGrowth` gets the most the process's resident memory grew.
  size_t RunFlood(Flood& flood, size_t* rssGrowth) {
    // Taken in first, so that a server that lets it go has had it.
    EXPECT_TRUE(PumpUntil([&] { return Server().ClientCount() == 1; }));
    flood.Start();
    const size_t before = ResidentBytes();
    size_t held = 0;
    size_t resident = before;
    PumpUntil(
        [&] {
          held = std::max(held, Server().HeldBytes());
          resident = std::max(resident, ResidentBytes());
          return flood.Done() && Server().ClientCount() == 0;
        },
        std::chrono::seconds(30));
    *rssGrowth = resident - before;
    return held;
  }

  // A client that behaves stays served, whatever another one did.
  void ExpectAWellBehavedClientServed() {
    const int fd = ConnectTo(Server().Port());
    ASSERT_GE(fd, 0);
    FrameBuffer frames;
    frames.SetFd(fd);
    const std::string ask = TextFrame("1 Good") + TextFrame("6");
    ASSERT_EQ(::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
    std::vector<std::string> got;
    const std::string status = FakeMonitorServer::Text("6 " + std::to_string(m_app->Status()));
    EXPECT_TRUE(PumpUntil([&] {
      frames.Take(got, SIZE_MAX);
      return std::count(got.begin(), got.end(), status) >= 2;  // the greeting and the answer
    }));
    EXPECT_FALSE(frames.Ended());
    ::close(fd);
  }

  MonitorEnvironment m_env;
  std::shared_ptr<FakeTray::State> m_tray = std::make_shared<FakeTray::State>();
  std::unique_ptr<CLnmMonitorApp> m_app;
};

TEST_F(TrayExtBoundsTest, AFrameLongerThanTheLongestMessageClosesTheClientBeforeItIsRead) {
  constexpr uint32_t kLongest = CTrayExtClientSocket::kMaxMessageBytes;
  // The longest row that is valid fits the bound exactly.
  EXPECT_EQ(
      ("2 -2147483648 -2147483648 " + std::string(CTrayExtClientSocket::kMaxRowTextBytes, 'w')).size() + 1,
      kLongest);
  struct Case {
    const char* what;
    std::string frames;  // sent again and again
    size_t count;
  };
  const Case cases[] = {
      // 64 rows of 4 MiB each: 256 MiB that the server would read and drop row by row.
      {"rows of 4 MiB", TextFrame("2 1 0 " + std::string(4 * kMiB, 'r')), 64},
      {"a name of 4 MiB", TextFrame("1 " + std::string(4 * kMiB, 'n')), 64},
      // One byte past the longest message, many times.
      {"frames one byte too long", Frame(std::string(kLongest + 1, '2')), 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Flood flood(Server().Port(), c.frames, c.count);
    ASSERT_TRUE(flood.Connected());
    size_t rssGrowth = 0;
    const size_t held = RunFlood(flood, &rssGrowth);
    EXPECT_TRUE(flood.Refused()) << "the server read the whole flood";
    EXPECT_LT(flood.Sent(), c.frames.size() * c.count);
    // At most one read of the flood (64 KiB) was ever held, never a frame of it.
    EXPECT_LE(held, 128 * kKiB);
    EXPECT_LT(rssGrowth, 64 * kMiB) << "the flood was " << (c.frames.size() * c.count) / kMiB << " MiB";
    ASSERT_EQ(Server().ClientCount(), 0u);
    ExpectAWellBehavedClientServed();
  }
}

TEST_F(TrayExtBoundsTest, AClientThatAsksWithoutReadingIsDroppedOnceItsAnswersPassTheirBound) {
  // Every "6" is answered with the status word; this client never reads the answers. Sent
  // in slices, so that the server's own socket buffers (a few MiB) fill and the answers wait
  // in its queue.
  std::string asks;
  for (int i = 0; i < 1000; ++i) asks += TextFrame("6");
  Flood flood(Server().Port(), TextFrame("1 Deaf") + asks, 1000, 4096);
  ASSERT_TRUE(flood.Connected());
  size_t rssGrowth = 0;
  const size_t held = RunFlood(flood, &rssGrowth);
  // The kernel may have taken every ask before the server read one: what tells is that the
  // server let the client go.
  ASSERT_EQ(Server().ClientCount(), 0u) << "the server answers a client that never reads, without end";
  EXPECT_LE(held, CTrayExtClientSocket::kMaxQueuedReplyBytes + 128 * kKiB);
  EXPECT_LT(rssGrowth, 64 * kMiB);
  ExpectAWellBehavedClientServed();
}

TEST_F(TrayExtBoundsTest, TheLongestValidMessagesAreTakenAndHeldWithinTheirBounds) {
  const int fd = ConnectTo(Server().Port());
  ASSERT_GE(fd, 0);
  FrameBuffer frames;
  frames.SetFd(fd);
  const std::string text(CTrayExtClientSocket::kMaxRowTextBytes, 't');
  std::string bytes = TextFrame("1 " + std::string(CTrayExtClientSocket::kMaxMessageBytes - 3, 'n'));
  for (int i = 0; i < 100; ++i) bytes += TextFrame("2 -2147483648 -2147483648 " + text);
  bytes += TextFrame("2 7 8 " + text) + TextFrame("5");
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  ASSERT_TRUE(PumpUntil([&] {
    const auto clients = Server().GetClients();
    const CTrayExtClientSocket* client = clients.empty() ? nullptr : Server().FindClient(clients[0].first);
    return client != nullptr && client->ItemsComplete();
  }));
  const CTrayExtClientSocket* client = Server().FindClient(Server().GetClients()[0].first);
  EXPECT_EQ(client->Name(), std::string(CTrayExtClientSocket::kMaxNameBytes, 'n'));
  EXPECT_EQ(client->Items().GetCount(), CTrayExtClientSocket::kMaxRows);
  // Name, rows and nothing else: no frame is left half read, no answer waits.
  PumpUntil([&] { return client->QueuedBytes() == 0; });
  EXPECT_EQ(Server().HeldBytes(),
            CTrayExtClientSocket::kMaxNameBytes + CTrayExtClientSocket::kMaxRows * text.size());
  frames.Fill();
  EXPECT_FALSE(frames.Ended());
  ::close(fd);
}

}  // namespace
