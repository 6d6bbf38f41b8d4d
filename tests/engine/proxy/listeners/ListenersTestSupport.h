#pragma once

// Shared by the listener tests: a host that records what the proxy reports, a connection
// that answers a fixed page (the stand-in for the request path), blocking browsers on
// worker threads, and bounded pumping of the main (engine) thread's events.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/proxy/listeners/HttpClientSocket.h"
#include "engine/proxy/listeners/HttpListenSocket.h"
#include "engine/proxy/listeners/HttpProxyConnectionBase.h"
#include "engine/proxy/listeners/HttpProxyConnectionThread.h"
#include "engine/proxy/listeners/InternalPeers.h"
#include "engine/proxy/listeners/ProxyHost.h"
#include "engine/proxy/listeners/ProxyListeners.h"
#include "engine/proxy/records/HttpHeader.h"
#include "platform/thread/MessageThread.h"
#include "tests/support/FreePort.h"
#include "tests/support/Wait.h"

namespace listeners_test {

// Runs the calling thread's events and thread messages until `done` holds or the safety
// bound passes.
inline bool PumpUntil(const std::function<bool()>& done, int boundMs = 10000) {
  return testsupport::PumpUntil(done, boundMs, [] { tz::MessageThread::PumpMessages(); });
}

// Runs `work` on a worker thread while this thread serves its events; returns its result.
template <typename F>
auto RunBrowser(F&& work, int boundMs = 20000) {
  auto future = std::async(std::launch::async, std::forward<F>(work));
  const bool ready = PumpUntil(
      [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, boundMs);
  EXPECT_TRUE(ready) << "the browser did not finish";
  return future.get();
}

// A free port on 127.0.0.1 (bound once, then released).
inline int32_t FreePort() {
  return testsupport::FreeLoopbackPort();
}

using testsupport::CanBind;

// One browser: a blocking socket with bounded waits.
class Browser {
 public:
  Browser() = default;
  ~Browser() { Close(); }
  Browser(Browser&& other) noexcept
      : m_fd(std::exchange(other.m_fd, -1)),
        m_internalPort(std::exchange(other.m_internalPort, 0)),
        m_peers(std::exchange(other.m_peers, nullptr)) {}
  Browser& operator=(Browser&& other) noexcept {
    Close();
    m_fd = std::exchange(other.m_fd, -1);
    m_internalPort = std::exchange(other.m_internalPort, 0);
    m_peers = std::exchange(other.m_peers, nullptr);
    return *this;
  }

  // `internal`: connects as one of the engine's own fetch sockets, its port registered in
  // the proxy host's registry until the browser closes.
  bool Connect(int32_t port, const std::string& dotted = "127.0.0.1", CInternalPeers* internal = nullptr) {
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (internal != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return false;
      socklen_t length = sizeof(local);
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
      m_internalPort = ntohs(local.sin_port);
      m_peers = internal;
      m_peers->Add(m_internalPort);
    }
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    timeval bound{10, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, dotted.c_str(), &address.sin_addr);
    return ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Everything up to the end of the stream (or a reset, or the bound).
  std::string ReadToEnd(bool* ended = nullptr) {
    std::string bytes;
    char buffer[65536];
    bool end = false;
    for (int i = 0; i < 100000; ++i) {
      const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
      if (got > 0) {
        bytes.append(buffer, static_cast<size_t>(got));
        continue;
      }
      end = got == 0 || errno == ECONNRESET;
      break;
    }
    if (ended != nullptr) *ended = end;
    return bytes;
  }
  // Up to `count` bytes.
  std::string Read(size_t count) {
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < count) {
      const ssize_t got = ::recv(m_fd, buffer, std::min(sizeof(buffer), count - bytes.size()), 0);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
  }
  // True when the stream ends (or is reset) within `boundMs` and nothing was received.
  bool SeesEndWithoutData(int boundMs = 10000) {
    pollfd waiting{m_fd, POLLIN, 0};
    if (::poll(&waiting, 1, boundMs) != 1) return false;
    char byte = 0;
    const ssize_t got = ::recv(m_fd, &byte, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
  }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (m_internalPort != 0) m_peers->Remove(m_internalPort);
    m_internalPort = 0;
    m_peers = nullptr;
  }
  int Fd() const { return m_fd; }

 private:
  int m_fd = -1;
  unsigned m_internalPort = 0;
  CInternalPeers* m_peers = nullptr;
};

inline std::string Request(const std::string& path = "/", const std::string& extra = "") {
  return "GET http://origin.example" + path + " HTTP/1.0\r\nHost: origin.example\r\n" + extra + "\r\n";
}

class FakeHost;

// What the fixed-page connection does.
struct ConnectionScript {
  // Sent from OnClientConnected, before the socket's first write notice.
  std::vector<std::string> greeting;
  // The page's body; empty: "fixed page".
  std::string body;
  // Or the body sent from this file (SendFile), announced as `fileLength` bytes.
  std::string bodyFile;
  int64_t fileLength = 0;
  // Leave requests unanswered (a server side that is still busy).
  bool hold = false;
  // Count the browser as kept for a next request from its connect on, as a real connection
  // does once its first answer has gone.
  bool keptBrowser = false;
  // Leave only the requests whose bytes hold this unanswered.
  std::string holdPath;
  // After the first request, bytes pass through until this many body bytes came.
  size_t passThroughBody = 0;
  // Called with each request's bytes inside the handler, before it is recorded (a handler
  // that keeps its thread running).
  std::function<void(const std::string&)> inHandler;
};

// The stand-in for the request path: answers each request with a fixed page that names
// its thread, then has no server side, so the browser side closes.
class FixedPageConnection : public CHttpProxyConnectionBase {
 public:
  FixedPageConnection(FakeHost& host, CHttpProxyConnectionThread* thread, ConnectionScript script);

  int OnRequest(const char* data, int length, CHttpClientSocket& socket) override;
  bool IsPassThrough() const override { return m_passThrough; }
  bool IsServerSideBusy() const override { return m_serverBusy; }
  void OnClientConnected() override;
  // The stand-in server side has nothing to finish: it goes with the browser.
  void OnClientSocketGone() override {
    m_serverBusy = false;
    RequestDelete();
  }

 private:
  void Answer(CHttpClientSocket& socket);

  FakeHost& m_fake;
  ConnectionScript m_script;
  bool m_serverBusy = true;  // until the first answer, as a fresh server side
  bool m_passThrough = false;
  size_t m_bodySeen = 0;
};

struct ErrorReport {
  int32_t kind;
  int32_t code;
  std::string text;
};

struct RequestRecord {
  uint32_t connectionId;
  int threadIndex;
  std::string bytes;
  bool passThrough;
  bool internal;
};

class FakeHost : public CProxyHost {
 public:
  void ReportError(int32_t kind, int32_t code, const std::string& text) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_errors.push_back({kind, code, text});
  }
  void OnListenFailure(const std::string& text, bool showBox) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_failures.push_back({showBox ? 1 : 0, 0, text});
  }
  bool IsBrowserAllowed(const std::string& dotted) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_admissionAsked.push_back(dotted);
    return m_allowBrowsers;
  }
  bool IsShuttingDown() const override { return m_shuttingDown.load(); }
  CInternalPeers& InternalPeers() override { return m_peers; }
  CLiveSocketList& ManagedSockets() override { return m_managedSockets; }
  CLiveSocketList& BrowserSockets() override { return m_browserSockets; }
  std::unique_ptr<CHttpProxyConnectionBase> CreateConnection(CHttpProxyConnectionThread& thread) override {
    ConnectionScript script;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      script = m_script;
    }
    return std::make_unique<FixedPageConnection>(*this, &thread, std::move(script));
  }

  // The thread's number in the order threads were first seen.
  int ThreadIndex(const CHttpProxyConnectionThread* thread) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_threads.find(thread);
    if (found != m_threads.end()) return found->second;
    const int index = static_cast<int>(m_threads.size()) + 1;
    m_threads.emplace(thread, index);
    return index;
  }
  void Record(RequestRecord record) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_requests.push_back(std::move(record));
  }
  void NoteQueuedGreeting(bool queued) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_greetingQueued.push_back(queued);
  }

  std::vector<ErrorReport> Errors() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_errors;
  }
  std::vector<ErrorReport> Failures() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_failures;
  }
  std::vector<RequestRecord> Requests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
  }
  std::vector<std::string> AdmissionAsked() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_admissionAsked;
  }
  std::vector<bool> GreetingQueued() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_greetingQueued;
  }
  void SetAllowBrowsers(bool allow) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_allowBrowsers = allow;
  }
  void SetScript(ConnectionScript script) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_script = std::move(script);
  }
  void ClearReports() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_errors.clear();
    m_failures.clear();
  }

  std::atomic<bool> m_shuttingDown{false};

 private:
  CInternalPeers m_peers;
  CLiveSocketList m_managedSockets;
  CLiveSocketList m_browserSockets;
  std::mutex m_lock;
  std::vector<ErrorReport> m_errors;
  std::vector<ErrorReport> m_failures;
  std::vector<RequestRecord> m_requests;
  std::vector<std::string> m_admissionAsked;
  std::vector<bool> m_greetingQueued;
  std::map<const CHttpProxyConnectionThread*, int> m_threads;
  bool m_allowBrowsers = true;
  ConnectionScript m_script;
};

inline FixedPageConnection::FixedPageConnection(FakeHost& host, CHttpProxyConnectionThread* thread,
                                                ConnectionScript script)
    : CHttpProxyConnectionBase(host, thread), m_fake(host), m_script(std::move(script)) {}

inline void FixedPageConnection::OnClientConnected() {
  if (m_script.keptBrowser) NoteBrowserKept();
  if (m_script.greeting.empty() || ClientSocket() == nullptr) return;
  for (const std::string& part : m_script.greeting) ClientSocket()->Send(part);
  m_fake.NoteQueuedGreeting(ClientSocket()->HasQueuedData());
}

inline int FixedPageConnection::OnRequest(const char* data, int length, CHttpClientSocket& socket) {
  const std::string bytes(data, static_cast<size_t>(length));
  if (m_script.inHandler) m_script.inHandler(bytes);
  m_fake.Record({ConnectionId(), m_fake.ThreadIndex(Thread()), bytes, m_passThrough, socket.IsInternal()});
  if (m_passThrough) {
    m_bodySeen += bytes.size();
  } else {
    const CHttpHeader request(
        bytes, socket.IsInternal() ? CHttpHeader::PrivateFields::kRead : CHttpHeader::PrivateFields::kIgnore);
    uint32_t kind = 0;
    if (request.IsPrefetchRequest()) kind |= kKindPrefetch;
    if (request.IsScheduledRequest()) kind |= kKindScheduled;
    SetRequestKind(kind);
    if (m_script.passThroughBody > 0) {
      m_passThrough = true;
      m_bodySeen = bytes.size() - static_cast<size_t>(request.m_headerLength);
    }
  }
  if (m_script.hold) return length;
  if (!m_script.holdPath.empty() && bytes.find(m_script.holdPath) != std::string::npos) return length;
  if (m_passThrough && m_bodySeen < m_script.passThroughBody) return length;
  m_passThrough = false;
  Answer(socket);
  return length;
}

inline void FixedPageConnection::Answer(CHttpClientSocket& socket) {
  if (!m_script.bodyFile.empty()) {
    auto file = std::make_shared<const tz::ScopedFd>(::open(m_script.bodyFile.c_str(), O_RDONLY | O_CLOEXEC));
    socket.Send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                std::to_string(m_script.fileLength) + "\r\n\r\n");
    if (!socket.SendFile(file, 0, m_script.fileLength)) socket.Abort();
    m_serverBusy = false;
    return;
  }
  const std::string body = m_script.body.empty()
                               ? "fixed page from thread " + std::to_string(m_fake.ThreadIndex(Thread()))
                               : m_script.body;
  socket.Send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body);
  m_serverBusy = false;
}

// The thread number that a fixed page names, or 0.
inline int ThreadOfPage(const std::string& page) {
  const std::string mark = "fixed page from thread ";
  const size_t at = page.find(mark);
  if (at == std::string::npos) return 0;
  return std::atoi(page.c_str() + at + mark.size());
}

}  // namespace listeners_test
