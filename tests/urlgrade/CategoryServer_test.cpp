/*
 * Runs the category-server client against a small TCP server on the loopback address.
 * FakeCategoryServer works on its own thread: it records each line it receives and sends back the
 * next scripted reply, while the test thread adds replies and reads the record under a mutex.
 * Replies are matched to questions by order alone, so a test must script them in the order it
 * asks. The tests cover how a reply becomes a result, when the connection is kept or made again,
 * and when lists answer before the server is asked.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/urlgrade/UgTestSupport.h"
#include "urlgrade/Resolver.h"
#include "urlgrade/urlgrade.h"

using namespace ugtest;

namespace {

// A category server on 127.0.0.1 that answers each received line with the next scripted
// reply; the reply "<close>" closes that connection instead.
class FakeCategoryServer {
 public:
  // Port 0 lets the system choose a free port, which getsockname then reads back, so tests running
  // at the same time do not collide. If binding fails, the port stays 0 and no thread is started.
  FakeCategoryServer() {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listen, 4) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    socklen_t length = sizeof address;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, when the port is known, and in the body, so the members declared after
    // m_thread, such as the mutex, already exist when Serve uses them.
    m_thread = std::thread([this] { Serve(); });
  }

  // Joins before closing the listening socket, because Serve may still be polling it. The wait is
  // short, as each poll gives up after 20 ms and the loop then sees m_stop.
  ~FakeCategoryServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listen >= 0) close(m_listen);
  }

  int Port() const { return m_port; }

  // Appends to the queue, so replies scripted earlier and not yet used still come first.
  void Script(std::vector<std::string> replies) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::string& r : replies) m_replies.push_back(std::move(r));
  }
  // Returns a copy made under the lock, so the caller can read it while the thread goes on
  // recording.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  int Connections() const { return m_connections.load(); }

 private:
  // Serves one client at a time: while one is connected only its socket is polled, and a second
  // connection waits in the listen backlog until the first closes.
  void Serve() {
    int client = -1;
    std::string pending;
    // Safety bound only: a test is over long before.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!m_stop && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{client >= 0 ? client : m_listen, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) continue;
      if (client < 0) {
        client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) ++m_connections;
        // Drops half a line left by the last connection, which would otherwise be glued to the
        // front of the new client's first line.
        pending.clear();
        continue;
      }
      char buffer[4096];
      const ssize_t n = recv(client, buffer, sizeof buffer, 0);
      // 0 means the client closed the connection and a negative value is an error; both go back to
      // waiting for a new client.
      if (n <= 0) {
        close(client);
        client = -1;
        continue;
      }
      pending.append(buffer, static_cast<size_t>(n));
      size_t end = 0;
      // One recv can bring several lines or part of one, so every complete line is answered and
      // the rest waits in pending.
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string reply;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          // Recorded before the reply is sent, so a test that has its answer is sure to find the
          // line in Lines().
          m_lines.push_back(pending.substr(0, end));
          // With no scripted reply left, reply stays empty and nothing is sent, so the client gets
          // no answer to this line.
          if (!m_replies.empty()) {
            reply = m_replies.front();
            m_replies.pop_front();
          }
        }
        pending.erase(0, end + 1);
        if (reply == "<close>") {
          close(client);
          client = -1;
          break;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole test program.
        send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    if (client >= 0) close(client);
  }

  int m_listen = -1;
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::mutex m_mutex;
  std::deque<std::string> m_replies;
  std::vector<std::string> m_lines;
};

// Points a service without lists at the fake server. The server is declared first, so the service
// is destroyed before it and the server is still running at that moment.
class UgCategoryServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service);
    ASSERT_EQ(UG_CategoryServer(service.get(), "127.0.0.1", server.Port(), 0), 0);
  }

  int Ask(const char* url, Area* area, char* key = nullptr, int length = 0) {
    return UG_CategorizeUrl(service.get(), url, area->get(), key, length);
  }

  FakeCategoryServer server;
  ServicePtr service = NewService();
};

// Only a reply with result 12 fills in categories and key. Other codes come back as they are with
// categories 0, and a reply that cannot be read gives 1009. Controls come from the URL in every
// row, here 14 for the query.
TEST_F(UgCategoryServer, RepliesSetCategoriesOrComeBackAsCodes) {
  struct Case {
    const char* reply;
    int result;
    uint32_t categories;
    const char* key;
  };
  // Server bits are not in the order of category numbers: bit 23 is category 1 and bit 2 is
  // category 22, yet bit 0 is category 27, so no single subtraction converts them. 134217727 is
  // 2^27 - 1, all 27 bits set, and -1 is accepted with the same meaning.
  const Case cases[] = {
      {"A 12 8388608 WWW.X.COM\n", 12, Categories({1}), "WWW.X.COM"},  // server bit 23
      {"A 12 1 X.COM\n", 12, Categories({27}), "X.COM"},               // server bit 0
      {"D 12 134217727 ALL\r\n", 12, UG_ALL_CATEGORIES, "ALL"},
      {"A 12 -1 SIGNED\n", 12, UG_ALL_CATEGORIES, "SIGNED"},
      {"A12 4\n", 12, Categories({22}), ""},  // no text: an empty key
      {"A 14 8388608 IGNORED\n", 14, 0, nullptr},
      {"D 1015 0 x\n", 1015, 0, nullptr},
      {"Z 12 1 X.COM\n", 1009, 0, nullptr},
      {"\n", 1009, 0, nullptr},
      {"A twelve 1 X\n", 1009, 0, nullptr},
      {"A 12\n", 1009, 0, nullptr},
      {"A 12 1x KEY\n", 1009, 0, nullptr},
      {"A 12 4294967296 KEY\n", 1009, 0, nullptr},            // beyond 32 bits
      {"A 12 99999999999999999999 KEY\n", 1009, 0, nullptr},  // beyond 64 bits
      {"A 99999999999 1 KEY\n", 1009, 0, nullptr},
  };
  for (const Case& c : cases) server.Script({c.reply});
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Area area;
    area.area.controls = Controls({2});  // categorising replaces every bit
    char key[64] = "#";
    EXPECT_EQ(Ask("http://www.x.com/a?b", &area, key, sizeof key), c.result);
    ++sent;
    EXPECT_EQ(area.area.categories, c.categories);
    EXPECT_EQ(area.area.controls, Controls({14}));
    // A null key in the table means that the row makes no claim about the key text.
    if (c.key != nullptr) {
      EXPECT_STREQ(key, c.key);
    }
  }
  // One kept connection, one line per URL, the URL as the caller gave it.
  EXPECT_EQ(server.Connections(), 1);
  const std::vector<std::string> lines = server.Lines();
  // Asserted before front() is used, which would be undefined on an empty vector.
  ASSERT_EQ(static_cast<int>(lines.size()), sent);
  EXPECT_EQ(lines.front(), "http://www.x.com/a?b");
}

// The question during which the connection closes is not sent again: it fails with 1015 and
// appears once in the record. The next question opens the second connection by itself.
TEST_F(UgCategoryServer, CloseGives1015AndTheNextUrlReconnects) {
  server.Script({"A 12 1 ONE\n", "<close>", "A 12 8388608 TWO\n"});
  Area area;
  ASSERT_EQ(Ask("http://one.com/", &area), 12);
  EXPECT_EQ(Ask("http://closing.com/", &area), 1015);
  ASSERT_EQ(Ask("http://two.com/", &area), 12);
  EXPECT_EQ(area.area.categories, Categories({1}));
  EXPECT_EQ(server.Connections(), 2);
  EXPECT_EQ(server.Lines(),
            (std::vector<std::string>{"http://one.com/", "http://closing.com/", "http://two.com/"}));
}

TEST_F(UgCategoryServer, LongRepliesAreBoundedToTheBuffer) {
  const std::string word(3000, 'K');
  server.Script({"A 12 1 " + word});  // no line feed: the line is the first 2559 bytes
  Area area;
  // Has room for more than UG_KEY_TEXT_BUFFER bytes, and the result is 12 and not 13, so the cut
  // to 1023 letters comes from the client's own bound and not from the length passed in. "A 12 1 "
  // takes 7 of the 2559 bytes, which leaves 2552 letters before that cut.
  char key[UG_KEY_TEXT_BUFFER + 8];
  ASSERT_EQ(Ask("http://long.com/", &area, key, sizeof key), 12);
  EXPECT_EQ(std::string(key), std::string(1023, 'K'));
}

TEST_F(UgCategoryServer, ListsComeFirstWhenTheyCanAnswer) {
  TempDir dir;
  // More replies than needed, so a question that wrongly reached the server would come back as a
  // hit instead of waiting for an answer.
  server.Script({"A 12 1 SERVER\n", "A 12 1 SERVER\n", "A 12 1 SERVER\n"});
  const std::string list = WriteList(dir, "ugcontrol", "WWW.X.COM 5\n");
  ASSERT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, list.c_str()), 1013);
  Area area;
  char key[64];
  ASSERT_EQ(Ask("http://www.x.com/", &area, key, sizeof key), 12);
  EXPECT_STREQ(key, "WWW.X.COM");
  // A named host that the control list lacks is a final miss; the server is not asked as a second
  // choice.
  EXPECT_EQ(Ask("http://www.y.com/", &area), 14);
  EXPECT_TRUE(server.Lines().empty());

  // A numeric host goes to the server while there is no resolved list.
  ASSERT_EQ(Ask("http://10.0.0.1/", &area, key, sizeof key), 12);
  EXPECT_STREQ(key, "SERVER");
  const std::string resolved = WriteList(dir, "ugcntldr", "10.0.0 3\n");
  ASSERT_EQ(UG_LoadDomainResolvedList(service.get(), nullptr, resolved.c_str()), 1013);
  ASSERT_EQ(Ask("http://10.0.0.1/", &area, key, sizeof key), 12);
  EXPECT_STREQ(key, "10.0.0");
  // Still the one line from the first numeric lookup, so the resolved list answered the second.
  EXPECT_EQ(server.Lines().size(), 1u);
}

// Compares in lower case because a server name reaches the resolver as the caller wrote it, unlike
// a URL's host, which is upper-cased first.
int LoopbackByName(const std::string& host, std::vector<std::string>* addresses) {
  if (host != "1stserver.test") return EAI_NONAME;
  addresses->push_back("127.0.0.1");
  return 0;
}

TEST(UgCategoryServerSetup, AddressesNamesAndUnreachableServers) {
  FakeCategoryServer server;
  server.Script({"A 12 1 BYNAME\n"});
  ServicePtr service = NewService();
  urlgrade::SetResolverForTest(&LoopbackByName);
  // Begins with a digit, yet is a name: resolved, not read as an address.
  EXPECT_EQ(UG_CategoryServer(service.get(), "1stserver.test", server.Port(), 1), 0);
  Area area;
  char key[64];
  EXPECT_EQ(UG_CategorizeUrl(service.get(), "http://a.com/", area.get(), key, sizeof key), 12);
  EXPECT_STREQ(key, "BYNAME");

  // A failed set-up leaves no server configured: the (empty) list answers.
  EXPECT_EQ(UG_CategoryServer(service.get(), "nosuch.test", server.Port(), 0), 1014);
  // Digits and a dot alone do not make an address: "2.3" ends with the same 1014 as an unknown
  // name.
  EXPECT_EQ(UG_CategoryServer(service.get(), "2.3", server.Port(), 0), 1014);
  // The checks above use EXPECT, which does not leave the test, so this reset is reached even when
  // one of them fails.
  urlgrade::SetResolverForTest(nullptr);
  EXPECT_EQ(UG_CategorizeUrl(service.get(), "http://a.com/", area.get(), nullptr, 0), 14);
  EXPECT_EQ(UG_CategoryServer(service.get(), nullptr, 1, 0), 1009);
  // 65536 is one more than the highest TCP port.
  EXPECT_EQ(UG_CategoryServer(service.get(), "127.0.0.1", 65536, 0), 1009);

  // Nobody listens on a port that was just released.
  int port = 0;
  {
    // The inner block ends this server's life, so its port is closed before the set-up below uses
    // it.
    FakeCategoryServer gone;
    port = gone.Port();
  }
  // Set-up succeeds although nobody listens there; the failed connection shows only when the first
  // URL is asked for, as 1015.
  ASSERT_EQ(UG_CategoryServer(service.get(), "127.0.0.1", port, 0), 0);
  EXPECT_EQ(UG_CategorizeUrl(service.get(), "http://a.com/", area.get(), nullptr, 0), 1015);
}

}  // namespace
