// The link engine's service host as systemd and a user run it: a child process with a notify
// socket of the test's own, monitors on real sockets, signals for the stop controls.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/registry/Registry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

constexpr char kSetupKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\Setup";

class LnmService : public ::testing::Test {
 protected:
  void SetUp() override {
    m_home =
        std::make_unique<testsupport::TempHome>("tz-lnmnt", testsupport::TempHome::Options{false, false});
    ASSERT_TRUE(m_home->Made());
    m_root = m_home->Path();
    ::setenv("TZ_NAMESPACE", ("lnmnt" + std::to_string(::getpid()) + "-" + std::to_string(++s_count)).c_str(),
             1);
    ::setenv("TZ_SERVICE_LOG", (m_root + "/service.log").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("NOTIFY_SOCKET");
    m_port = static_cast<unsigned>(testsupport::FreeLoopbackPort());
    ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, kSetupKey, "Port", m_port));
  }
  void TearDown() override {
    if (m_notify >= 0) ::close(m_notify);
    for (const char* name : {"NOTIFY_SOCKET", "TZ_SERVICE_LOG", "TZ_SYSTEMD_UNIT_DIR", "TZ_SYSTEMCTL"})
      ::unsetenv(name);
    m_home.reset();
  }

  void OpenNotifySocket() {
    m_notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "@tz-lnmnt-" + std::to_string(::getpid()) + "-" + std::to_string(s_count);
    std::memcpy(address.sun_path, name.data(), name.size());
    address.sun_path[0] = '\0';
    ASSERT_EQ(::bind(m_notify, reinterpret_cast<sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
              0);
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
  }
  std::string NextDatagram(std::chrono::milliseconds bound = 20s) {
    pollfd waiting{m_notify, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(bound.count())) != 1) return std::string();
    char buffer[256];
    const ssize_t got = ::recv(m_notify, buffer, sizeof(buffer), 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }

  // The code of the first frame a monitor receives, or empty when it cannot connect or
  // nothing comes.
  std::string FirstCode() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string code;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      std::string bytes;
      char buffer[4096];
      for (int i = 0; i < 100 && (bytes.size() < 4 || bytes.find(' ', 4) == std::string::npos); ++i) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 100) != 1) continue;
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
      }
      if (bytes.size() > 4) code = bytes.substr(4, bytes.find(' ', 4) - 4);
    }
    ::close(fd);
    return code;
  }
  bool Listens() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  static inline int s_count = 0;
  std::unique_ptr<testsupport::TempHome> m_home;
  std::string m_root;  // the home's folder
  unsigned m_port = 0;
  int m_notify = -1;
};

TEST_F(LnmService, UnderAServiceManagerItReportsReadyServesAndStopsOnTerm) {
  ASSERT_NO_FATAL_FAILURE(OpenNotifySocket());
  ChildProcess service({TZ_LNMNT_PROGRAM});
  ASSERT_TRUE(service.Started());
  EXPECT_EQ(service.ReadLine(),
            "LNMNT -automatic       to install the service, automatic load at system startup");
  EXPECT_EQ(NextDatagram(), "EXTEND_TIMEOUT_USEC=3000000");
  EXPECT_EQ(NextDatagram(), "EXTEND_TIMEOUT_USEC=3000000");
  EXPECT_EQ(NextDatagram(), "READY=1");
  EXPECT_EQ(FirstCode(), "2002") << "a monitor is greeted once the service is ready";
  service.Signal(SIGTERM);
  EXPECT_EQ(NextDatagram(), "STOPPING=1");
  EXPECT_EQ(service.WaitForExit(20s), 0);
}

TEST_F(LnmService, WithoutAServiceManagerTheEngineNeverListens) {
  ChildProcess service({TZ_LNMNT_PROGRAM, "-bogus"});
  ASSERT_TRUE(service.Started());
  EXPECT_TRUE(service.WaitForLine("StartServiceCtrlDispatcher being called.", 20s));
  EXPECT_EQ(service.WaitForExit(20s), 0);
  EXPECT_FALSE(Listens());
  std::ifstream log(m_root + "/service.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("StartServiceCtrlDispatcher failed."), std::string::npos) << text.str();
}

TEST_F(LnmService, ADebugRunReportsNothingAndStopsOnInterrupt) {
  ASSERT_NO_FATAL_FAILURE(OpenNotifySocket());
  ChildProcess console({TZ_LNMNT_PROGRAM, "-debug"});
  ASSERT_TRUE(console.Started());
  EXPECT_EQ(console.ReadLine(), "Debugging Linkwatch Engine.");
  std::string code;
  for (int i = 0; i < 200 && code.empty(); ++i) {
    code = FirstCode();
    if (code.empty()) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(code, "2002");
  console.Signal(SIGINT);
  EXPECT_EQ(console.ReadLine(), "Stopping Linkwatch Engine.");
  EXPECT_EQ(console.WaitForExit(20s), 0);
  EXPECT_EQ(NextDatagram(200ms), "");
}

TEST_F(LnmService, ItDoesNotStartWhileAnotherLinkEngineRuns) {
  ChildProcess engine({TZ_LNM_PROGRAM});
  ASSERT_TRUE(engine.WaitForLine("LNM running", 20s));
  ChildProcess second({TZ_LNMNT_PROGRAM, "-debug"});
  EXPECT_EQ(second.WaitForExit(20s), 1);
  engine.Signal(SIGTERM);
  EXPECT_EQ(engine.WaitForExit(20s), 0);
}

TEST_F(LnmService, TheProgramInstallsItselfAsTheUnitsProgram) {
  const std::string units = m_root + "/units";
  std::filesystem::create_directories(units);
  const std::string systemctl = m_root + "/systemctl";
  std::ofstream(systemctl) << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(systemctl, std::filesystem::perms::owner_all);
  ::setenv("TZ_SYSTEMD_UNIT_DIR", units.c_str(), 1);
  ::setenv("TZ_SYSTEMCTL", systemctl.c_str(), 1);
  ChildProcess install({TZ_LNMNT_PROGRAM, "/INSTALL"});
  EXPECT_EQ(install.ReadLine(), "Linkwatch Engine installed.");
  EXPECT_EQ(install.WaitForExit(20s), 0);
  std::ifstream unit(units + "/LNMNT.service");
  std::stringstream text;
  text << unit.rdbuf();
  EXPECT_NE(text.str().find("ExecStart=\"" + std::filesystem::canonical(TZ_LNMNT_PROGRAM).string() + "\"\n"),
            std::string::npos)
      << text.str();
}

}  // namespace
