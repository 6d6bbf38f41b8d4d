#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "ConnectionTestSupport.h"
#include "engine/proxy/listeners/HttpListenSocket.h"
#include "tests/support/TempFolder.h"

// The browser that started a shared fetch leaves while another browser copies it: the fetch
// must go on for the one that stays, and the cache must end up with the whole document.

namespace {

using namespace connection_test;

constexpr int kPieces = 4;
constexpr size_t kPieceBytes = 1000;

std::string Piece(int index) {
  return std::string(kPieceBytes, static_cast<char>('a' + index));
}

const std::string kHead = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                          std::to_string(kPieces * kPieceBytes) + "\r\n\r\n";

std::string WholeDocument() {
  std::string bytes = kHead;
  for (int i = 0; i < kPieces; ++i) bytes += Piece(i);
  return bytes;
}

class CacheHooks : public CHttpCacheHooks {
 public:
  std::string GetCacheFolder() const override { return folder; }
  int32_t GetDiskSize() const override { return 50; }
  int32_t GetStoreIndexAfter() const override { return 60; }
  bool IsNoCacheHost(const CHttpHeader&) const override { return false; }
  int32_t GetAddressClientCount() const override { return 0; }
  std::string folder;
};

// An origin that sends the header with the first piece once the gate reaches 1, piece i
// once it reaches i + 1, and closes once it reaches kPieces + 1. While it waits it watches
// for the engine closing its side.
class PacedOrigin {
 public:
  PacedOrigin()
      : m_server([this](int fd) {
          ReadRequest(fd);
          for (int step = 1; step <= kPieces + 1; ++step) {
            if (!WaitForGate(fd, step)) return;
            if (step <= kPieces && !SendAll(fd, (step == 1 ? kHead : std::string()) + Piece(step - 1))) {
              m_peerClosed = true;
              return;
            }
          }
        }) {}
  void Open(int gate) { m_gate = gate; }
  int Accepted() const { return m_server.Accepted(); }
  bool PeerClosed() const { return m_peerClosed.load(); }
  int32_t Port() const { return m_server.Port(); }

 private:
  // False when the engine closed its side first (bounded: 10 s).
  bool WaitForGate(int fd, int step) {
    for (int i = 0; i < 1000 && m_gate.load() < step; ++i) {
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, 10) == 1) {
        char byte;
        if (::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) {
          m_peerClosed = true;
          return false;
        }
      }
    }
    return m_gate.load() >= step;
  }

  std::atomic<int> m_gate{0};
  std::atomic<bool> m_peerClosed{false};
  TestServer m_server;
};

class SharedFetchOwnerLeaves : public ListeningProxy<> {
 protected:
  void SetUp() override {
    m_hooks.folder = m_temp.Path() + "/cache/";
    std::filesystem::create_directories(m_hooks.folder);
    m_context.m_cache = std::make_shared<CHttpCache>("Corvantile.HTTP", m_hooks, nullptr);
    ListeningProxy::SetUp();
  }
  void TearDown() override {
    ListeningProxy::TearDown();
    m_context.m_cache.reset();
  }

  std::string Get() const {
    return "GET http://origin.test:" + std::to_string(m_origin->Port()) + "/paced HTTP/1.0\r\n\r\n";
  }

  size_t Started() {
    std::lock_guard<std::mutex> lock(m_context.m_lock);
    return m_context.m_started.size();
  }
  size_t Ended() {
    std::lock_guard<std::mutex> lock(m_context.m_lock);
    return m_context.m_ended.size();
  }

  // Bounded waits on what the proxy has reported to its context.
  template <class Done>
  void WaitFor(Done done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the proxy did not get there";
  }

  // Browser `owner` starts the fetch and has `before` pieces of it; `member` joins; the
  // owner leaves; the origin sends the rest. Returns what the member received.
  std::string OwnerLeavesAfter(int before, bool* reset) {
    const size_t started = Started();
    const size_t ended = Ended();
    return RunBrowser([&] {
      Browser owner, member;
      EXPECT_TRUE(owner.Connect(m_port));
      EXPECT_TRUE(owner.Send(Get()));
      WaitFor([&] { return Started() >= started + 1; });
      std::string start;
      if (before > 0) {
        m_origin->Open(before);
        start = kHead;
        for (int i = 0; i < before; ++i) start += Piece(i);
        EXPECT_EQ(owner.Read(start.size()), start);
      }
      EXPECT_TRUE(member.Connect(m_port));
      EXPECT_TRUE(member.Send(Get()));
      WaitFor([&] { return Started() >= started + 2; });
      if (before > 0) {
        // Having caught up tells that the member has joined the fetch.
        EXPECT_EQ(member.Read(start.size()), start);
      } else {
        // Nothing to catch up on yet: give the join a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      owner.Close();
      WaitFor([&] { return Ended() >= ended + 1; });
      m_origin->Open(kPieces + 1);
      return start + ReadAll(member, reset);
    });
  }

  // A later browser's answer, and whether the origin was asked for it.
  std::string GetAgain() {
    PumpUntil([&] { return m_listen->BusyCount() == 0; }, 5000);
    return RunBrowser([&] {
      Browser later;
      EXPECT_TRUE(later.Connect(m_port));
      EXPECT_TRUE(later.Send(Get()));
      bool reset = false;
      return ReadAll(later, &reset);
    });
  }

  testsupport::TempHome m_temp;
  CacheHooks m_hooks;
  std::unique_ptr<PacedOrigin> m_origin = std::make_unique<PacedOrigin>();
};

TEST_F(SharedFetchOwnerLeaves, TheRemainingBrowserGetsTheWholeDocumentAndTheCacheKeepsIt) {
  const struct {
    const char* name;
    int before;
  } cases[] = {
      {"before any byte", 0}, {"after the first piece", 1}, {"midway", 2}, {"before the last piece", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new origin on a port of its own: a URL of its own for the cache and the fetches.
    m_origin = std::make_unique<PacedOrigin>();
    bool reset = true;
    const std::string got = OwnerLeavesAfter(c.before, &reset);
    EXPECT_FALSE(reset);
    EXPECT_EQ(got.size(), WholeDocument().size());
    EXPECT_TRUE(got == WholeDocument()) << got.substr(0, 200);
    EXPECT_EQ(m_origin->Accepted(), 1);
    // The next browser is answered from the cache, whole.
    const std::string again = GetAgain();
    EXPECT_EQ(again.substr(again.find("\r\n\r\n")), WholeDocument().substr(kHead.size() - 4));
    EXPECT_EQ(m_origin->Accepted(), 1) << "the cache did not keep the document";
  }
}

// Once every announced byte has come the copy is kept, before the server closes: a browser
// that asks then is answered from the cache, not from the fetch still open.
TEST_F(SharedFetchOwnerLeaves, AfterTheLastPieceTheNextBrowserGetsTheKeptCopy) {
  const std::string got = RunBrowser([&] {
    Browser owner;
    EXPECT_TRUE(owner.Connect(m_port));
    EXPECT_TRUE(owner.Send(Get()));
    WaitFor([&] { return Started() >= 1; });
    m_origin->Open(kPieces);
    EXPECT_EQ(owner.Read(WholeDocument().size()), WholeDocument());
    Browser later;
    EXPECT_TRUE(later.Connect(m_port));
    EXPECT_TRUE(later.Send(Get()));
    bool reset = true;
    std::string answer = ReadAll(later, &reset);
    EXPECT_FALSE(reset);
    m_origin->Open(kPieces + 1);
    return answer;
  });
  ASSERT_NE(got.find("\r\n\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.find("\r\n\r\n")), WholeDocument().substr(kHead.size() - 4));
  EXPECT_NE(got.find("\r\nAge: "), std::string::npos) << got.substr(0, 200);
  EXPECT_EQ(m_origin->Accepted(), 1);
}

TEST_F(SharedFetchOwnerLeaves, WithNobodyLeftTheFetchStops) {
  RunBrowser([&] {
    Browser owner, member;
    EXPECT_TRUE(owner.Connect(m_port));
    EXPECT_TRUE(owner.Send(Get()));
    WaitFor([&] { return Started() >= 1; });
    m_origin->Open(1);
    const std::string start = kHead + Piece(0);
    EXPECT_EQ(owner.Read(start.size()), start);
    EXPECT_TRUE(member.Connect(m_port));
    EXPECT_TRUE(member.Send(Get()));
    WaitFor([&] { return Started() >= 2; });
    EXPECT_EQ(member.Read(start.size()), start);
    owner.Close();
    WaitFor([&] { return Ended() >= 1; });
    member.Close();
    return 0;
  });
  EXPECT_TRUE(PumpUntil([&] { return m_origin->PeerClosed(); }, 5000)) << "the fetch went on for nobody";
  EXPECT_TRUE(PumpUntil([&] { return m_listen->BusyCount() == 0; }, 5000)) << "a connection was kept";
  EXPECT_EQ(m_context.m_requests->EntryCount(), 0u);
}

}  // namespace
