#pragma once

// Shared by the socket tests: a Qt application for the main thread's event loop, bounded
// event pumping, worker threads with loops, plain POSIX peers on 127.0.0.1 and a socket
// that records its notices.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/ScopedFd.h"
#include "platform/net/AsyncSocket.h"
#include "tests/support/Wait.h"

namespace nettest {

class QtAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { m_app = std::make_unique<QCoreApplication>(m_argc, m_argv); }
  void TearDown() override {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_app.reset();
  }

 private:
  int m_argc = 1;
  char m_name[16] = "net_test";
  char* m_argv[2] = {m_name, nullptr};
  std::unique_ptr<QCoreApplication> m_app;
};

// gtest owns registered environments.
inline ::testing::Environment* const g_qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

// Runs a nested event loop on the calling thread until `done` holds or the safety bound
// passes (what was deleteLater'd at the test's level goes meanwhile).
inline bool PumpUntil(const std::function<bool()>& done, int boundMs = 10000) {
  return testsupport::RunLoopUntil(done, boundMs);
}

// Runs the calling thread's event loop for a while: long enough for any notice that is
// already due to arrive.
inline void PumpFor(int ms) {
  testsupport::RunLoopFor(std::chrono::milliseconds(ms));
}

// A thread running a Qt event loop, with calls run on it synchronously.
class Worker {
 public:
  // `dispatcher`: the thread's event dispatcher, which it takes over; null: Qt's own.
  explicit Worker(QAbstractEventDispatcher* dispatcher = nullptr) {
    if (dispatcher != nullptr) m_thread.setEventDispatcher(dispatcher);
    m_thread.start();
    m_context.moveToThread(&m_thread);
  }
  ~Worker() {
    m_thread.quit();
    m_thread.wait();
  }
  template <typename F>
  void Run(F&& call) {
    QMetaObject::invokeMethod(&m_context, std::forward<F>(call), Qt::BlockingQueuedConnection);
  }
  template <typename F>
  void Post(F&& call) {
    QMetaObject::invokeMethod(&m_context, std::forward<F>(call), Qt::QueuedConnection);
  }
  QThread* Thread() { return &m_thread; }

 private:
  QThread m_thread;
  QObject m_context;
};

using Fd = tz::ScopedFd;

inline sockaddr_in Loopback(unsigned port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

inline unsigned PortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A plain listening socket on 127.0.0.1 and a free port.
class RawListener {
 public:
  RawListener() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = Loopback(0);
    EXPECT_EQ(::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(m_fd.Get(), 8), 0);
  }
  unsigned Port() const { return PortOf(m_fd.Get()); }
  // Accepts one connection, waiting at most the bound.
  Fd AcceptOne(int boundMs = 10000) {
    pollfd waiting{m_fd.Get(), POLLIN, 0};
    if (::poll(&waiting, 1, boundMs) != 1) return Fd();
    return Fd(::accept4(m_fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  Fd m_fd;
};

inline Fd RawConnect(unsigned port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = Loopback(port);
  EXPECT_EQ(::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  return fd;
}

inline void SendAll(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Whatever the peer can read right now, without waiting.
inline std::string ReadAvailable(int fd) {
  std::string bytes;
  char buffer[65536];
  for (int i = 0; i < 100000; ++i) {
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

// Reads until `count` bytes or the end of the stream, waiting at most the bound.
inline std::string ReadBytes(int fd, size_t count, int boundMs = 10000) {
  std::string bytes;
  QElapsedTimer elapsed;
  elapsed.start();
  while (bytes.size() < count && elapsed.elapsed() < boundMs) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 50) != 1) continue;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, std::min(sizeof(buffer), count - bytes.size()), 0);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

// True once the peer has closed its side, waiting at most the bound.
inline bool SeesEndOfStream(int fd, int boundMs = 10000) {
  pollfd waiting{fd, POLLIN, 0};
  if (::poll(&waiting, 1, boundMs) != 1) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, 0) == 0;
}

// Sends from `socket` until a send would block; returns the bytes taken.
inline size_t FillUntilWouldBlock(tz::AsyncSocket& socket) {
  const std::string chunk(65536, 'x');
  size_t total = 0;
  for (int i = 0; i < 8192; ++i) {
    const int sent = socket.Send(chunk.data(), static_cast<int>(chunk.size()));
    if (sent < 0) break;
    total += static_cast<size_t>(sent);
  }
  return total;
}

// Records every notice: counts, errors, the thread it came on and the order.
class RecordingSocket : public tz::AsyncSocket {
 public:
  using Hook = std::function<void(RecordingSocket&)>;

  ~RecordingSocket() override {
    if (destroyedOn != nullptr) destroyedOn->store(QThread::currentThread());
  }

  std::vector<std::string> Log() const {
    std::lock_guard<std::mutex> lock(m_logLock);
    return m_log;
  }

  std::atomic<int> accepts{0};
  std::atomic<int> connects{0};
  std::atomic<int> receives{0};
  std::atomic<int> sends{0};
  std::atomic<int> closes{0};
  std::atomic<int> connectError{-1};
  std::atomic<int> closeError{-1};
  std::atomic<QThread*> lastThread{nullptr};
  std::atomic<QThread*>* destroyedOn = nullptr;
  Hook onAccept;
  Hook onConnect;
  Hook onReceive;
  Hook onSend;
  Hook onClose;

  // Each hook may delete the socket, so nothing follows it.
  void OnAccept(int error) override {
    Note("accept", error, accepts);
    if (onAccept) onAccept(*this);
  }
  void OnConnect(int error) override {
    connectError = error;
    Note("connect", error, connects);
    if (onConnect) onConnect(*this);
  }
  void OnReceive(int error) override {
    Note("receive", error, receives);
    if (onReceive) onReceive(*this);
  }
  void OnSend(int error) override {
    Note("send", error, sends);
    if (onSend) onSend(*this);
  }
  void OnClose(int error) override {
    closeError = error;
    Note("close", error, closes);
    if (onClose) onClose(*this);
  }

 private:
  void Note(const char* what, int error, std::atomic<int>& counter) {
    {
      std::lock_guard<std::mutex> lock(m_logLock);
      m_log.push_back(std::string(what) + ":" + std::to_string(error));
    }
    lastThread = QThread::currentThread();
    ++counter;
  }

  mutable std::mutex m_logLock;
  std::vector<std::string> m_log;
};

// A listening AsyncSocket on 127.0.0.1 and a free port.
inline unsigned ListenOnLoopback(tz::AsyncSocket& socket) {
  EXPECT_TRUE(socket.Create(0, "127.0.0.1"));
  EXPECT_TRUE(socket.Listen());
  std::string address;
  unsigned port = 0;
  EXPECT_TRUE(socket.GetSockName(address, port));
  return port;
}

// A client AsyncSocket connected to a plain peer that the test drives.
struct ConnectedPair {
  RawListener listener;
  RecordingSocket client;
  Fd peer;

  void Open() {
    ASSERT_TRUE(client.Create(0, "127.0.0.1"));
    const bool done = client.Connect("127.0.0.1", listener.Port());
    if (!done) {
      ASSERT_EQ(client.GetLastError(), tz::kWsaeWouldBlock);
    }
    peer = listener.AcceptOne();
    ASSERT_GE(peer.Get(), 0);
    ASSERT_TRUE(PumpUntil([&] { return client.sends == 1; }));
  }
};

}  // namespace nettest
