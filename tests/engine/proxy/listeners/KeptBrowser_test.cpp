#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>

#include <memory>
#include <string>

#include "ListenersTestSupport.h"

namespace {

using namespace listeners_test;

constexpr char kFirst[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst";
constexpr char kSecond[] = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond";

// A connection that keeps its browser between requests. Once its first answer has gone out
// it asks for the browser-side close check, as the browser socket does when an answer's end
// leaves its queue, and the browser's next request begins before the thread runs that
// check: the request waits on its server side (here: a timer), then is answered.
class KeptConnection : public CHttpProxyConnectionBase {
 public:
  KeptConnection(CProxyHost& host, CHttpProxyConnectionThread* thread)
      : CHttpProxyConnectionBase(host, thread) {}

  int OnRequest(const char* /*data*/, int length, CHttpClientSocket& socket) override {
    m_serverBusy = false;
    socket.Send(kFirst);
    if (!socket.HasQueuedData()) BeginNext();
    return length;
  }
  void OnBrowserWritable() override {
    if (!m_nextBegun && ClientSocket() != nullptr && !ClientSocket()->HasQueuedData()) BeginNext();
  }
  bool IsServerSideBusy() const override { return m_serverBusy; }
  bool KeepsBrowserAlive(uint32_t /*now*/) const override { return !m_serverBusy; }
  void OnClientSocketGone() override {
    m_serverBusy = false;
    RequestDelete();
  }

 private:
  void BeginNext() {
    m_nextBegun = true;
    RequestCloseClientIfGone();
    BeginRequestRound();
    m_serverBusy = true;
    QTimer::singleShot(300, &m_context, [this] {
      m_serverBusy = false;
      if (CHttpClientSocket* client = ClientSocket()) client->Send(kSecond);
    });
  }

  bool m_serverBusy = true;  // a fresh connection, until its first request
  bool m_nextBegun = false;
  QObject m_context;  // the timer dies with the connection
};

class KeptHost : public FakeHost {
 public:
  std::unique_ptr<CHttpProxyConnectionBase> CreateConnection(CHttpProxyConnectionThread& thread) override {
    return std::make_unique<KeptConnection>(*this, &thread);
  }
};

TEST(KeptBrowser, ACloseCheckAskedForOneRequestNeverEndsTheNextOne) {
  KeptHost host;
  const int32_t port = FreePort();
  auto socket = std::make_unique<CHttpListenSocket>(host, "127.0.0.1", port, false);
  ASSERT_TRUE(socket->IsListening());
  const std::string got = RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(port));
    EXPECT_TRUE(browser.Send("GET http://origin.example/ HTTP/1.1\r\nHost: origin.example\r\n\r\n"));
    return browser.Read(std::string(kFirst).size() + std::string(kSecond).size());
  });
  EXPECT_EQ(got, std::string(kFirst) + kSecond);
  socket.reset();
}

}  // namespace
