// The engine host as shipped, with a category list in its machine folder: it finds the
// categoriser beside the engine library on its own, refuses a page of a banned category
// and tells a manager the list file's time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2eEnvironment.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHttp.h"
#include "urlgrade/tools/ListWriter.h"

namespace {

using namespace std::chrono_literals;

const char kAccepting[] = "status 138: Accepting Connections";

// The status line of the proxy's answer to a GET of `url`.
std::string StatusThroughProxy(unsigned proxyPort, const std::string& url) {
  const std::string answer = testsupport::GetThroughProxy(proxyPort, url);
  return answer.empty() ? "no connection" : answer.substr(0, answer.find("\r\n"));
}

// Reads one Sievemark number (request 38) on a fresh manager connection; empty when none.
std::string ReadSievemarkValue(unsigned configPort, const std::string& name) {
  const int fd = testsupport::ConnectLoopback(configPort);
  if (fd < 0) return {};
  auto send = [fd](const std::string& text) {
    const std::string payload = text + '\0';
    std::string frame;
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
    ::send(fd, (frame + payload).data(), frame.size() + payload.size(), MSG_NOSIGNAL);
  };
  // No login is set: any pair logs in.
  send("42 ");
  send("43 ");
  send("38 1" + name);
  std::string bytes;
  std::string value;
  char buffer[4096];
  const std::string prefix = "33 1 + " + name + " ";
  for (int i = 0; i < 64 && value.empty(); ++i) {
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
    while (bytes.size() >= 4) {
      const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
      const size_t length = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<size_t>(b[3]) << 24);
      if (bytes.size() - 4 < length) break;
      std::string payload = bytes.substr(4, length);
      bytes.erase(0, 4 + length);
      if (!payload.empty() && payload.back() == '\0') payload.pop_back();
      if (payload.rfind(prefix, 0) == 0) value = payload.substr(prefix.size());
    }
  }
  ::close(fd);
  return value;
}

TEST(EngineHostSievemark, RefusesABannedCategoryOfALocalOriginWithTheListInItsMachineFolder) {
  E2eEnvironment env;
  testsupport::LoopbackOrigin origin(
      [](const std::string&) { return testsupport::LoopbackOrigin::Page("origin"); });
  ASSERT_TRUE(origin.Ok());
  const std::string list = env.Root() + "/machine/ugcontrol";
  {
    urlgrade::ListWriter writer;
    std::string error;
    const std::string text = "127.0.0.1/ADULT 3\n127.0.0.1/SPORT 6\ndate " +
                             std::to_string(static_cast<long long>(std::time(nullptr)) - 86400) + "\n";
    ASSERT_TRUE(writer.AddText(text, &error)) << error;
    ASSERT_TRUE(writer.WriteFile(list, true, &error)) << error;
  }
  ChildProcess host({TZ_HOST_PROGRAM});
  ASSERT_TRUE(host.WaitForLine(kAccepting, 60s));
  // The lists load after the start-up; the manager sees when they are in use.
  std::string running;
  for (int i = 0; i < 300 && running != "1"; ++i) {
    running = ReadSievemarkValue(env.ConfigPort(), "Running");
    if (running != "1") std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(running, "1");
  struct stat info {};
  ASSERT_EQ(::stat(list.c_str(), &info), 0);
  EXPECT_EQ(ReadSievemarkValue(env.ConfigPort(), "VQFileTime"), std::to_string(info.st_mtim.tv_sec));

  // The default banned categories include 3 and leave 6 and the uncategorised alone.
  const std::string base = "http://127.0.0.1:" + std::to_string(origin.Port());
  EXPECT_EQ(StatusThroughProxy(env.ProxyPort(), base + "/adult/page.html"), "HTTP/1.0 403 Forbidden");
  EXPECT_EQ(StatusThroughProxy(env.ProxyPort(), base + "/sport/page.html"), "HTTP/1.0 200 OK");
  EXPECT_EQ(StatusThroughProxy(env.ProxyPort(), base + "/other/page.html"), "HTTP/1.0 200 OK");

  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitForExit(10s).value_or(-1), 0);
}

TEST(EngineHostSievemark, WithoutListsTheHostSaysSoOnceAndNamesNoMissingFile) {
  E2eEnvironment env;
  ChildProcess host({TZ_HOST_PROGRAM});
  const std::string missing =
      "status 251: No Sievemark control lists are installed: sites are not checked by category";
  std::vector<std::string> lines;
  bool accepting = false;
  // The lists load on a thread of their own: their line may come before or after the last
  // line of the start-up.
  for (int i = 0; i < 200 && !(accepting && std::count(lines.begin(), lines.end(), missing) > 0); ++i) {
    const std::string line = host.ReadLine(60s);
    if (line.empty()) break;
    lines.push_back(line);
    accepting = accepting || line == kAccepting;
  }
  host.Signal(SIGTERM);
  for (int i = 0; i < 200; ++i) {
    const std::string line = host.ReadLine(20s);
    if (line.empty()) break;
    lines.push_back(line);
    if (line == "Corvantile stopped") break;
  }
  EXPECT_EQ(host.WaitForExit(10s).value_or(-1), 0);
  EXPECT_TRUE(accepting);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), missing), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("open failed", 0) == 0; }),
            0);
}

}  // namespace
