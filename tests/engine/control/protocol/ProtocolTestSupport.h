#pragma once

// A manager as the wire sees it: a plain POSIX socket that writes frames built byte by byte
// and reads the engine's frames back while the engine thread (this thread) keeps running,
// with an engine started as the host starts it and its configuration server on a free port.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "TzVersion.h"
#include "common/records/ConfigCodes.h"
#include "engine/control/app/TzEngineApp.h"
#include "engine/proxy/binding/EngineProxyPart.h"
#include "platform/thread/MessageThread.h"
#include "tests/engine/control/app/EngineAppFixture.h"
#include "tests/support/FrameBuffer.h"
#include "tests/support/Wait.h"

namespace protocoltest {

// Known answer of the stored password form: "abc" under the login key text
// "BirchlaneTorrent", as a manager sends it.
inline constexpr char kAbcHex[] = "0c4f4e68cf16939033d6dac953f61957dcfeb0eddce7a871";

inline std::string U32(uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// A text as records store it: a one-byte length below 255, then the bytes.
inline std::string Str(std::string_view text) {
  EXPECT_LT(text.size(), 255u);
  return std::string(1, static_cast<char>(text.size())) + std::string(text);
}

inline std::string Text(std::string_view text) {
  return std::string(text) + '\0';
}

inline std::string Frame(std::string_view payload) {
  return U32(static_cast<uint32_t>(payload.size())) + std::string(payload);
}

// The header of an object message with its zero byte, then the record bytes.
inline std::string ObjectMessage(int code, uint32_t handle, char mark, std::string_view className,
                                 std::string_view body) {
  return std::to_string(code) + " " + std::to_string(handle) + " " + mark + " " + std::string(className) +
         " " + '\0' + std::string(body);
}

// Record bytes: the base part (version 1, the id), then the class's own.
inline std::string SiteBytes(uint32_t id, std::string_view name, std::string_view address, bool banned) {
  return U32(1) + U32(id) + U32(7) + Str(name) + Str("") + Str(address) + U32(0) + U32(banned ? 1 : 0) +
         U32(0) + U32(0) + U32(0) + U32(0) + U32(0);
}
inline std::string IPMaskBytes(uint32_t id, std::string_view from, std::string_view to) {
  return U32(1) + U32(id) + U32(2) + Str(from) + Str(to);
}
inline std::string FilterBytes(uint32_t id, std::string_view pattern) {
  return U32(1) + U32(id) + U32(1) + Str(pattern);
}

// Splits an object message into its header text (without the zero byte) and its body.
struct Received {
  std::string header;
  std::string body;
};
inline Received Split(const std::string& payload) {
  const size_t zero = payload.find('\0');
  if (zero == std::string::npos) return {payload, ""};
  return {payload.substr(0, zero), payload.substr(zero + 1)};
}

// The handle in an object message header "<code> <handle> ...".
inline uint32_t HandleOf(const std::string& payload) {
  const std::string header = Split(payload).header;
  const size_t blank = header.find(' ');
  return blank == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(header.substr(blank + 1)));
}

inline bool Pump(const std::function<bool()>& done, int boundMs) {
  return testsupport::PumpUntil(done, boundMs);
}

// Runs the engine thread's events and thread messages (this thread) until `done` holds or
// the bound passes.
inline bool PumpEngine(const std::function<bool()>& done, int boundMs = 10000) {
  return testsupport::PumpUntil(done, boundMs, [] { tz::MessageThread::PumpMessages(); });
}

// A browser: connects to 127.0.0.1:port, sends `request` and reads until the proxy closes
// (bounded). "" when the connection is refused. Blocks: tests run it on a worker thread
// while they pump the engine.
inline std::string Browse(int32_t port, const std::string& request, bool* refused = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval bound{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (refused) *refused = errno == ECONNREFUSED;
    ::close(fd);
    return {};
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string page;
  char buffer[4096];
  for (int i = 0; i < 1000; ++i) {
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    page.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return page;
}

// Browse on a worker thread while this thread pumps the engine.
inline std::string FetchThroughProxy(int32_t port, const std::string& request, bool* refused = nullptr) {
  auto result =
      std::async(std::launch::async, [port, request, refused] { return Browse(port, request, refused); });
  EXPECT_TRUE(PumpEngine(
      [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000));
  return result.get();
}

class RawManager {
 public:
  // Connects to 127.0.0.1:port, bound first to `source` when given.
  explicit RawManager(unsigned port, const char* source = nullptr) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (source) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &local.sin_addr);
      if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
        ADD_FAILURE() << "bind " << source;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The server lives on this thread, but the kernel completes a loopback connect on its own.
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    m_frames.SetFd(m_fd);
    EXPECT_TRUE(m_connected) << "connect to port " << port;
  }
  ~RawManager() {
    if (m_fd >= 0) ::close(m_fd);
  }
  RawManager(const RawManager&) = delete;
  RawManager& operator=(const RawManager&) = delete;

  void SendBytes(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << "send failed";
      sent += static_cast<size_t>(n);
    }
  }
  // False once the engine has closed the connection (a peer that goes on sending then).
  bool TrySendBytes(const std::string& bytes) {
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  void SendText(std::string_view text) { SendBytes(Frame(Text(text))); }
  void SendPayload(std::string_view payload) { SendBytes(Frame(payload)); }

  // The user ID and the password's hex text, as the manager sends them, and the login reply.
  std::string Login(const std::string& userId, const std::string& passwordHex) {
    SendText(std::to_string(config_code::kUserId) + " " + userId);
    SendText(std::to_string(config_code::kPassword) + " " + passwordHex);
    const std::vector<std::string> reply = Read(1);
    return reply.empty() ? std::string() : reply[0];
  }

  // Pumps until `count` more frames have come or the bound passes; returns what came.
  std::vector<std::string> Read(size_t count, int boundMs = 10000) {
    std::vector<std::string> frames;
    Pump(
        [&] {
          Take(frames, count);
          return frames.size() >= count || m_frames.Ended();
        },
        boundMs);
    Take(frames, count);
    return frames;
  }
  // Frames that come within `ms` (for "nothing is answered").
  std::vector<std::string> ReadFor(int ms) {
    std::vector<std::string> frames;
    Pump(
        [&] {
          Take(frames, SIZE_MAX);
          return false;
        },
        ms);
    Take(frames, SIZE_MAX);
    return frames;
  }
  // Pumps until the engine has closed the connection.
  bool WaitForEnd(int boundMs = 10000) {
    Pump(
        [&] {
          m_frames.Fill();
          return m_frames.Ended();
        },
        boundMs);
    return m_frames.Ended();
  }
  bool Ended() {
    m_frames.Fill();
    return m_frames.Ended();
  }

 private:
  void Take(std::vector<std::string>& frames, size_t count) { m_frames.Take(frames, count); }

  int m_fd = -1;
  bool m_connected = false;
  FrameBuffer m_frames;
};

// How long a request that has no answer is given to show one anyway.
constexpr int kQuietMs = 300;

// An engine started as the host starts it, with the proxy part, and its configuration
// server on a free port.
class ProtocolTest : public EngineAppTest {
 protected:
  // The engine's own proxy part for the next start, its names found by `lookup` (a test's
  // held lookups).
  static void UseProxyPartLookingUpWith(std::function<bool(const std::string&, uint32_t*)> lookup) {
    TestEngine::ProxyParts() = [lookup =
                                    std::move(lookup)](CTzEngineApp& app) -> std::unique_ptr<CProxyPart> {
      auto part = std::make_unique<CEngineProxyPart>(app);
      part->SetNameLookup(lookup);
      return part;
    };
  }

  // `libraries`: the categoriser libraries tried in place of the engine's own.
  void StartWithProxyPart(std::optional<std::vector<std::string>> libraries = std::nullopt) {
    TestEngine::ProxyParts() = &CEngineProxyPart::Create;
    if (libraries) App().SievemarkLists().SetLibraryCandidates(std::move(*libraries));
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    m_port = App().Managers().Port();
    ASSERT_NE(m_port, 0u);
    // What the engine says of its category lists is settled once their first load is done.
    ASSERT_TRUE(PumpEngine([] { return !App().SievemarkLists().IsLoaderBusy(); }, 30000));
  }

  // A connection that is logged in (the engine has no login unless the test set one).
  std::unique_ptr<RawManager> LoggedIn(const std::string& userId = "", const std::string& hex = "") {
    auto manager = std::make_unique<RawManager>(m_port);
    EXPECT_EQ(manager->Login(userId, hex), Text(LoginReply(1)));
    return manager;
  }

  static std::string LoginReply(int result) {
    return std::to_string(config_code::kReplyLogin) + " 1 + " + std::to_string(result) + " " +
           TZ_VERSION_TEXT;
  }

  unsigned m_port = 0;
};

}  // namespace protocoltest
