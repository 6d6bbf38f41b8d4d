// The engine host started on a damaged machine hive, as a damaged disk leaves it: the host
// prints what the engine reports, the engine runs on the backup, and managers see the
// settings and the login of that backup; a login locked after lost settings refuses every
// manager until it is set again with the host on this computer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "common/settings/ConfigLoginLock.h"
#include "common/settings/PasswordText.h"
#include "common/settings/SettingsStore.h"
#include "platform/registry/HiveStore.h"
#include "platform/registry/Registry.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

const char kAccepting[] = "status 138: Accepting Connections";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Points one of this process's descriptors elsewhere for as long as it lives, so that a
// child started meanwhile inherits it (its standard error in a file, its input from one).
class RedirectedFd {
 public:
  RedirectedFd(int target, const std::string& path, int flags) : m_target(target), m_saved(dup(target)) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << path;
    dup2(fd, target);
    close(fd);
  }
  ~RedirectedFd() {
    dup2(m_saved, m_target);
    close(m_saved);
  }
  RedirectedFd(const RedirectedFd&) = delete;
  RedirectedFd& operator=(const RedirectedFd&) = delete;

 private:
  int m_target;
  int m_saved;
};

// A manager as a plain blocking socket: frames out, frames in, every wait bounded.
class Manager {
 public:
  explicit Manager(unsigned port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~Manager() { ::close(m_fd); }
  bool Connected() const { return m_connected; }

  void SendText(const std::string& text) {
    const std::string payload = text + '\0';
    std::string frame;
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
    frame += payload;
    ASSERT_EQ(::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  }
  // The next frame as text (without its zero byte), or nothing after `limit`.
  std::optional<std::string> Next(std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (m_bytes.size() >= 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(m_bytes.data());
        const uint32_t length = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        if (m_bytes.size() - 4 >= length) {
          std::string payload = m_bytes.substr(4, length);
          m_bytes.erase(0, 4 + static_cast<size_t>(length));
          if (!payload.empty() && payload.back() == '\0') payload.pop_back();
          return payload;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd waiting{m_fd, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
      if (got <= 0) return std::nullopt;
      m_bytes.append(buffer, static_cast<size_t>(got));
    }
  }
  // The login pair and its reply's result digit ("" when none came).
  std::string Login(const std::string& userId, const std::string& password) {
    SendText("42 " + userId);
    SendText("43 " + EncodePasswordText(kLoginKeyText.defaultText, password));
    const std::optional<std::string> reply = Next();
    if (!reply || reply->rfind("36 1 + ", 0) != 0) return "";
    return reply->substr(7, 1);
  }
  std::string Value(const std::string& request) {
    SendText(request);
    return Next().value_or("");
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
  std::string m_bytes;
};

// Sets the login as an administrator does on this computer: the host with --set-login, the
// password on its standard input.
void SetLoginWithTheHost(const E2eEnvironment& env, const std::string& userId, const std::string& password) {
  const std::string input = env.Root() + "/password";
  { std::ofstream(input) << password << "\n"; }
  std::optional<ChildProcess> setter;
  {
    RedirectedFd fromFile(STDIN_FILENO, input, O_RDONLY);
    setter.emplace(std::vector<std::string>{TZ_HOST_PROGRAM, "--set-login", userId});
  }
  EXPECT_EQ(setter->ReadLine(), "Configuration login set.");
  EXPECT_EQ(setter->WaitForExit(20s).value_or(-1), 0);
}

struct Damage {
  const char* name;
  std::string bytes;  // with `oversized`, the start of a file larger than any hive
  bool oversized = false;
};

void PrintTo(const Damage& damage, std::ostream* out) {
  *out << damage.name;
}

void Spoil(const std::string& path, const Damage& damage) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << damage.bytes;
  }
  if (damage.oversized)
    std::filesystem::resize_file(path, static_cast<uintmax_t>(tz::HiveStore::kMaxHiveBytes) + 1024 * 1024);
}

class DamagedHive : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedHive, IsReportedKeptAsideAndTheEngineRunsOnTheBackupWithItsSettingsAndLogin) {
  E2eEnvironment env;
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  const CSettingsStore store(kCorvantileBaseKey);
  ASSERT_TRUE(store.SetSettingDword("HttpCache", "DiskSize", 7));
  ASSERT_TRUE(store.SetSettingString("HTTP\\Setup", "SysAdminLine1", "Call Jo on 4711"));
  ASSERT_TRUE(store.SetSettingString("Login", "UserID", "admin"));
  ASSERT_TRUE(store.SetSettingPassword("Login", "Password", kLoginKeyText.defaultText, "abc"));
  // One save more, so that the backup holds every value above.
  ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kLocalMachine, "Software\\Test", "saves", 1));
  const std::string hive = env.Root() + "/machine/machine.hive";
  ASSERT_EQ(tz::Registry::HivePath(tz::RegRoot::kUsers), hive);
  Spoil(hive, GetParam());
  // From here this process reads no setting: the engine is the one to find the damage.

  const std::string errors = env.Root() + "/host.stderr";
  std::optional<ChildProcess> host;
  {
    RedirectedFd toFile(STDERR_FILENO, errors, O_WRONLY | O_CREAT | O_TRUNC);
    host.emplace(std::vector<std::string>{TZ_HOST_PROGRAM});
  }
  ASSERT_TRUE(host->WaitForLine(kAccepting, 60s));
  Manager manager(env.ConfigPort());
  ASSERT_TRUE(manager.Connected()) << "the configuration port of the backup is not listened on";
  EXPECT_EQ(manager.Login("", ""), "0") << "the backup's login holds";
  EXPECT_EQ(manager.Login("admin", "abc"), "1");
  EXPECT_EQ(manager.Value("21 1DiskSize"), "19 1 + DiskSize 7");
  EXPECT_EQ(manager.Value("34 0SysAdminLine1"), "6 1 + SysAdminLine1 Call Jo on 4711");
  host->Signal(SIGTERM);
  EXPECT_EQ(host->WaitForExit(20s).value_or(-1), 0);

  const std::string printed = ReadFile(errors);
  EXPECT_NE(printed.find("error 1 (0): registry hive " + hive + " is "), std::string::npos) << printed;
  EXPECT_NE(printed.find("error 1 (0): Bad archive renamed from \"" + hive + "\" to \"" + hive + ".Bad\"."),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("error 1 (0): Using backup archive for \"" + hive + "\" renamed from \"" + hive +
                         ".Backup\""),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("could not be used"), std::string::npos) << printed;
  // The damaged file is kept as it was.
  if (GetParam().oversized) {
    EXPECT_EQ(std::filesystem::file_size(hive + ".Bad"),
              static_cast<uintmax_t>(tz::HiveStore::kMaxHiveBytes) + 1024 * 1024);
  } else {
    EXPECT_EQ(ReadFile(hive + ".Bad"), GetParam().bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedHive,
    ::testing::Values(Damage{"Truncated", "TZHIVE 1\nK HKEY_USERS :.DEFAULT :Software\nV :x D 1"},
                      Damage{"Garbage", "\x8f\x13 garbage \xfe\xff\n\x01\x02"s}, Damage{"Empty", ""},
                      Damage{"Nuls", std::string(4096, '\0')},
                      Damage{"OneJunkLine",
                             "TZHIVE 1\nK HKEY_USERS :.DEFAULT\nV :x D 7\nwhat is this\nEND\n"},
                      Damage{"NewerVersion", "TZHIVE 2\nwhatever a later version writes\n"},
                      Damage{"Oversized", "TZHIVE 1\n", true}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST(LockedLogin, RefusesEveryManagerUntilTheHostSetsItAgainOnThisComputer) {
  E2eEnvironment env;
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  // As an engine leaves its hive after it lost its settings: the defaults, and the lock.
  ASSERT_TRUE(CConfigLoginLock::Set());
  ChildProcess host({TZ_HOST_PROGRAM});
  ASSERT_TRUE(host.WaitForLine(kAccepting, 60s));
  Manager manager(env.ConfigPort());
  ASSERT_TRUE(manager.Connected());
  EXPECT_EQ(manager.Login("", ""), "0") << "never \"no login\"";
  EXPECT_EQ(manager.Login("anyone", "anything"), "0");

  ASSERT_NO_FATAL_FAILURE(SetLoginWithTheHost(env, "admin", "n3w pass"));

  // The running engine takes the login at the next try.
  EXPECT_EQ(manager.Login("", ""), "0");
  EXPECT_EQ(manager.Login("admin", "n3w pass"), "1");
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitForExit(20s).value_or(-1), 0);
}

TEST(LoginSetOnThisComputer, ReplacesTheRunningEnginesLoginAtTheNextTry) {
  E2eEnvironment env;
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  ASSERT_TRUE(CConfigLoginLock::SetLogin("admin", "forgotten"));
  ChildProcess host({TZ_HOST_PROGRAM});
  ASSERT_TRUE(host.WaitForLine(kAccepting, 60s));
  Manager manager(env.ConfigPort());
  ASSERT_TRUE(manager.Connected());
  EXPECT_EQ(manager.Login("admin", "forgotten"), "1");

  // The administrator who lost the password sets a new one while the engine runs.
  ASSERT_NO_FATAL_FAILURE(SetLoginWithTheHost(env, "admin", "n3w pass"));

  EXPECT_EQ(manager.Login("admin", "n3w pass"), "1");
  EXPECT_EQ(manager.Login("admin", "forgotten"), "0") << "the replaced login still opens the engine";
  Manager another(env.ConfigPort());
  ASSERT_TRUE(another.Connected());
  EXPECT_EQ(another.Login("admin", "n3w pass"), "1");
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitForExit(20s).value_or(-1), 0);
}

// A login changed by a manager, then the hive cut as a failing disk cuts it. The backup holds
// the file before the last save; when that save changed the login, the backup's login is the
// one before it, which must never let anyone in.
struct LoginChange {
  const char* name;
  bool loginBefore;  // "admin"/"old" set before the change; else no login at all
  bool laterSave;    // one more save, of another value, after the change
  bool restart;      // the engine is restarted before a manager comes again
};

void PrintTo(const LoginChange& change, std::ostream* out) {
  *out << change.name;
}

class CutAfterALoginChange : public ::testing::TestWithParam<LoginChange> {};

TEST_P(CutAfterALoginChange, NeverBringsBackTheLoginItReplaced) {
  const LoginChange& change = GetParam();
  E2eEnvironment env;
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  if (change.loginBefore) {
    ASSERT_TRUE(CConfigLoginLock::SetLogin("admin", "old"));
  }
  const std::string hive = env.Root() + "/machine/machine.hive";
  const std::string errors = env.Root() + "/host.stderr";
  std::optional<ChildProcess> host;
  auto start = [&] {
    RedirectedFd toFile(STDERR_FILENO, errors, O_WRONLY | O_CREAT | O_APPEND);
    host.emplace(std::vector<std::string>{TZ_HOST_PROGRAM});
  };
  start();
  ASSERT_TRUE(host->WaitForLine(kAccepting, 60s));
  {
    Manager manager(env.ConfigPort());
    ASSERT_TRUE(manager.Connected());
    ASSERT_EQ(manager.Login("admin", change.loginBefore ? "old" : ""), "1");
    // As the login page sends them: the user ID, then the password, each as its own write.
    manager.SendText("41 UserID 0admin");
    manager.SendText("41 Password 0" + EncodePasswordText(kLoginKeyText.defaultText, "n3w"));
    if (change.laterSave) manager.SendText("22 DiskSize 117");
    // Requests are served in order: this answer comes after the writes are saved.
    ASSERT_EQ(manager.Value("40 0UserID"), "35 1 + UserID admin");
    ASSERT_EQ(manager.Login("admin", "n3w"), "1");
  }
  std::filesystem::resize_file(hive, std::filesystem::file_size(hive) / 2);
  if (change.restart) {
    host->Signal(SIGTERM);
    ASSERT_EQ(host->WaitForExit(20s).value_or(-1), 0);
    start();
    ASSERT_TRUE(host->WaitForLine(kAccepting, 60s));
  }

  Manager manager(env.ConfigPort());
  ASSERT_TRUE(manager.Connected());
  if (change.laterSave) {
    // The backup came after the change: it holds the new login, and only that.
    EXPECT_EQ(manager.Login("admin", "n3w"), "1");
    EXPECT_EQ(manager.Login("admin", ""), "0");
    EXPECT_EQ(manager.Login("admin", "old"), "0");
  } else {
    for (const char* password : {"", "old", "n3w"}) {
      EXPECT_EQ(manager.Login("admin", password), "0") << "admin/" << password;
    }
    EXPECT_EQ(manager.Login("", ""), "0") << "never \"no login\"";
    EXPECT_TRUE(CConfigLoginLock::IsSet()) << "the lock must outlast a restart";
  }
  host->Signal(SIGTERM);
  EXPECT_EQ(host->WaitForExit(20s).value_or(-1), 0);
  const std::string printed = ReadFile(errors);
  const bool told =
      printed.find("came back from a backup older than the configuration login") != std::string::npos;
  EXPECT_EQ(told, !change.laterSave) << printed;
  if (change.laterSave) return;

  // Set again on this computer, the login holds again, whole.
  ASSERT_NO_FATAL_FAILURE(SetLoginWithTheHost(env, "admin", "fresh"));
  start();
  ASSERT_TRUE(host->WaitForLine(kAccepting, 60s));
  Manager again(env.ConfigPort());
  EXPECT_EQ(again.Login("admin", "fresh"), "1");
  EXPECT_EQ(again.Login("admin", "n3w"), "0");
  host->Signal(SIGTERM);
  EXPECT_EQ(host->WaitForExit(20s).value_or(-1), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, CutAfterALoginChange,
                         ::testing::Values(LoginChange{"FromNoLoginWhileItRuns", false, false, false},
                                           LoginChange{"FromNoLoginAndARestart", false, false, true},
                                           LoginChange{"FromAnOldPasswordWhileItRuns", true, false, false},
                                           LoginChange{"FromAnOldPasswordAndARestart", true, false, true},
                                           LoginChange{"WithALaterSaveWhileItRuns", true, true, false},
                                           LoginChange{"WithALaterSaveAndARestart", false, true, true}),
                         [](const ::testing::TestParamInfo<LoginChange>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
