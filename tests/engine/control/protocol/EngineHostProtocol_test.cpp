// The configuration protocol of the real engine: the host program loads the engine library,
// and a manager that is a plain blocking socket in this process logs in and edits it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "tests/support/FreePort.h"

#include "TzVersion.h"
#include "common/settings/SettingsStore.h"
#include "platform/registry/Registry.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

// Lowest byte first, whatever the machine's own order: 258 gives the bytes 2, 1, 0, 0.
std::string U32(uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// The length goes into a single byte, so the text may have at most 255 bytes. "kept" becomes a 4
// and its four letters.
std::string Str(const std::string& text) {
  return std::string(1, static_cast<char>(text.size())) + text;
}

// The length counts the payload only, without its own four bytes. Next relies on the same rule
// when it cuts frames.
std::string Frame(const std::string& payload) {
  return U32(static_cast<uint32_t>(payload.size())) + payload;
}

// The closing zero byte is part of the payload and counts in the frame's length, so expected
// answers need it too.
std::string Text(const std::string& text) {
  return text + '\0';
}

// A port that nothing listens on just now.
unsigned FreePort() {
  return static_cast<unsigned>(testsupport::FreeLoopbackPort());
}

class BlockingManager {
 public:
  // A failed connect is only noted and not asserted, because the test's last connection is meant
  // to fail.
  explicit BlockingManager(unsigned port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~BlockingManager() { ::close(m_fd); }
  bool Connected() const { return m_connected; }

  void Send(const std::string& payload) {
    const std::string frame = Frame(payload);
    // MSG_NOSIGNAL turns a connection closed by the engine into an error here. Without it the
    // signal for a broken pipe would end the test program.
    ASSERT_EQ(::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  }
  // The next frame, or nothing after `limit` or at the end of the stream.
  std::optional<std::string> Next(std::chrono::milliseconds limit = 10s) {
    // One deadline covers the whole call, so an answer arriving in small pieces cannot stretch the
    // wait: each poll gets only the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // One read may bring part of a frame or several at once. A complete frame is cut off the
      // front and the rest stays for the next call.
      if (m_bytes.size() >= 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(m_bytes.data());
        const uint32_t length = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        if (m_bytes.size() - 4 >= length) {
          std::string payload = m_bytes.substr(4, length);
          m_bytes.erase(0, 4 + static_cast<size_t>(length));
          return payload;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Tested after the buffer, so a frame that has already arrived is still handed out when the
      // stream has ended or the time is up.
      if (left.count() <= 0 || m_ended) return std::nullopt;
      pollfd waiting{m_fd, POLLIN, 0};
      // A timeout and an interrupted wait both go round again, and the deadline decides whether to
      // go on.
      if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
      if (got <= 0) {
        m_ended = true;
      } else {
        m_bytes.append(buffer, static_cast<size_t>(got));
      }
    }
  }
  bool Ended() const { return m_ended; }

 private:
  int m_fd = -1;
  bool m_connected = false;
  bool m_ended = false;
  std::string m_bytes;
};

TEST(EngineHostProtocol, AManagerLogsInAndEditsTheRunningEngineWhichKeepsItsListsAtShutDown) {
  E2eEnvironment env;
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  const unsigned port = FreePort();
  ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, std::string(kCorvantileBaseKey) + "Orrery\\Setup",
                                     "Port", port));
  {
    std::ofstream script(env.Root() + "/machine/Ras.script");
    script << "[entry Office ISP]\nuser = jo\npassword = secret\n";
  }

  ChildProcess host({TZ_HOST_PROGRAM});
  // The engine has to be accepting before the manager connects, as the manager tries only once.
  ASSERT_TRUE(host.WaitForLine("status 138: Accepting Connections", 60s));
  BlockingManager manager(port);
  ASSERT_TRUE(manager.Connected()) << "nothing listens on the configuration port " << port;

  manager.Send(Text("24"));  // before login: no answer
  manager.Send(Text("42 "));
  manager.Send(Text("43 "));
  // The first frame to arrive has to be the login's answer. A reply to the early "24" would come
  // before it and fail this comparison.
  EXPECT_EQ(manager.Next(), Text(std::string("36 1 + 1 ") + TZ_VERSION_TEXT));

  manager.Send(Text("34 1Port"));
  EXPECT_EQ(manager.Next(), Text("6 1 + Port " + std::to_string(env.ProxyPort())));
  const std::string site = U32(1) + U32(0) + U32(7) + Str("kept") + Str("") + Str("kept.example") + U32(0) +
                           U32(1) + U32(0) + U32(0) + U32(0) + U32(0) + U32(0);
  // Built as a std::string because the site's bytes contain zeros, at which a C string would end.
  manager.Send(std::string("25 0 + CSite ") + '\0' + site);
  const std::optional<std::string> added = manager.Next();
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->rfind("26 ", 0), 0u) << *added;

  // The proxy part is in the library: the filter lists answer with their built-in patterns.
  manager.Send(Text("48"));
  int filters = 0;
  // The loop takes silence as the end of the answers. The first one gets 2 seconds and each later
  // one 500 ms.
  for (std::optional<std::string> next = manager.Next(2s); next; next = manager.Next(500ms)) {
    EXPECT_EQ(next->rfind("43 ", 0), 0u) << *next;
    ++filters;
  }
  EXPECT_EQ(filters, 9);

  manager.Send(Text("14"));
  const std::optional<std::string> entry = manager.Next();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->rfind("22 ", 0), 0u);
  EXPECT_NE(entry->find("Office ISP"), std::string::npos);
  EXPECT_EQ(entry->find("secret"), std::string::npos) << "a stored password went out";

  host.Signal(SIGTERM);
  const std::optional<int> exit = host.WaitForExit(20s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, 0);
  // Next gives nothing both on a timeout and at the end of the stream, so Ended is asked as well
  // to tell the two apart.
  EXPECT_FALSE(manager.Next(5s).has_value());
  EXPECT_TRUE(manager.Ended()) << "the engine ended without closing its managers";
  BlockingManager late(port);
  EXPECT_FALSE(late.Connected()) << "the configuration port is still open";

  const std::string sites = env.Root() + "/machine/Data/Corvantile.Sites";
  ASSERT_TRUE(std::filesystem::exists(sites));
  // Read only after the engine has exited, so this is what it left on disk. The host added over
  // the protocol must be in it.
  std::ifstream in(sites, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("kept.example"), std::string::npos);
  for (const char* list : {".IPMasks", ".Filters", ".ACF", ".FilterSites", ".AdSites"}) {
    EXPECT_TRUE(std::filesystem::exists(env.Root() + "/machine/Data/Corvantile" + list)) << list;
  }
}

}  // namespace
