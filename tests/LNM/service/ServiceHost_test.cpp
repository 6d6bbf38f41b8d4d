/*
 * Drives the service host's switches, unit file, systemctl calls and service run without touching
 * the machine's own systemd. The fixture hands the host its paths through environment variables,
 * and a shell script on one of those paths logs what it is asked and answers from a prepared list
 * of states. The engine's record is static and shared, so a host is built from a fresh
 * FakeEngine::Points(), which empties it. Tests of a running engine put the host on a second
 * thread, read its notify datagrams or its console output, ask it to stop, and join the thread
 * before comparing the record.
 */
#include "LNM/service/ServiceHost.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"

// The service host's routines with a stand-in engine, a recording stand-in for systemctl, a
// scratch unit folder and a notify socket of the test's own.

namespace {

namespace fs = std::filesystem;

// What the stand-in engine was asked, in order; its loop runs until the shut-down request.
struct FakeEngine {
  // Static because the entry points are addresses of static functions, which carry no object to
  // record into.
  static inline std::vector<std::string> calls;
  // Atomic because the loop reads it on the service's thread while the stop request comes from the
  // test's thread.
  static inline std::atomic<bool> stopRequested{false};
  // With 0 the host goes on to the loop, as the recorded order "initialize", "service", "run",
  // "shutdown" shows.
  static int32_t Initialize() {
    calls.push_back("initialize");
    return 0;
  }
  static int32_t ShutDown() {
    calls.push_back("shutdown");
    return 1;
  }
  // Records nothing, so a stop request does not appear in the compared call lists; it shows only
  // by the loop ending.
  static int32_t PostShutDown() {
    stopRequested = true;
    return 1;
  }
  static void Run() {
    calls.push_back("run");
    // The flag is looked at every 10 ms and the loop gives up after 1000 turns, about ten seconds.
    // A host that loses the stop request therefore fails an expectation instead of hanging the
    // join.
    for (int i = 0; i < 1000 && !stopRequested; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  static void StartedAsService() { calls.push_back("service"); }
  // Empties the shared record and takes back an earlier stop request before handing out the table.
  // Calling it while a host still runs would wipe that run's record, and Install() and Remove()
  // call it too. The five addresses stand in the field order of LnmEntryPoints.
  static LnmEntryPoints Points() {
    calls.clear();
    stopRequested = false;
    return {&Initialize, &ShutDown, &PostShutDown, &Run, &StartedAsService};
  }
};

// Compared whole with what is printed on standard error, so the line breaks and the last newline
// count as well.
constexpr char kNotUnderSystemd[] =
    "LNMNT: this program is the systemd service LNMNT.service and does not run from a terminal.\n"
    "Install it with \"LNMNT -install\" and start it with \"systemctl start LNMNT\" (both as root),\n"
    "or run the link engine in this console with \"LNMNT -debug\".\n";

// A file that cannot be opened reads as empty text, so a missing log or unit fails the searches
// made in it.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A missing file gives an empty list, which is how the tests show that systemctl was not run at
// all.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives each test a temporary folder of its own for units, script and logs. The folder is a
// member, made before SetUp and destroyed after TearDown, so it outlasts whatever the test body
// does in it.
class ServiceHost : public ::testing::Test {
 protected:
  // NOTIFY_SOCKET is removed as well, so a test program that itself runs below systemd does not
  // report to the real manager. A test that wants the reports calls OpenNotifySocket() afterwards.
  void SetUp() override {
    m_units = m_temp.Path() + "/units";
    fs::create_directories(m_units);
    m_systemctl = m_temp.Path() + "/systemctl";
    // Each call adds its arguments as one line to the log. For is-active the script also prints
    // the first line of the states file and deletes it, so successive polls see successive states;
    // with the file missing or used up it prints "inactive". It exits with 0 in every case, so
    // here the host can tell the states apart only by the printed word.
    std::ofstream(m_systemctl) << "#!/bin/sh\n"
                                  "echo \"$*\" >> \"$FAKE_SYSTEMCTL_LOG\"\n"
                                  "if [ \"$1\" = is-active ]; then\n"
                                  "  state=$(head -n 1 \"$FAKE_SYSTEMCTL_STATES\" 2>/dev/null)\n"
                                  "  sed -i '1d' \"$FAKE_SYSTEMCTL_STATES\" 2>/dev/null\n"
                                  "  [ -n \"$state\" ] || state=inactive\n"
                                  "  echo \"$state\"\n"
                                  "fi\n"
                                  "exit 0\n";
    // A newly written file has no execute permission, and without it the host could not start the
    // script. The unnamed stream above has already closed the file by then.
    fs::permissions(m_systemctl, fs::perms::owner_all);
    m_log = m_temp.Path() + "/systemctl.log";
    m_states = m_temp.Path() + "/states";
    m_serviceLog = m_temp.Path() + "/service.log";
    ::setenv("TZ_SYSTEMD_UNIT_DIR", m_units.c_str(), 1);
    ::setenv("TZ_SYSTEMCTL", m_systemctl.c_str(), 1);
    ::setenv("FAKE_SYSTEMCTL_LOG", m_log.c_str(), 1);
    ::setenv("FAKE_SYSTEMCTL_STATES", m_states.c_str(), 1);
    ::setenv("TZ_SERVICE_LOG", m_serviceLog.c_str(), 1);
    ::unsetenv("NOTIFY_SOCKET");
  }
  void TearDown() override {
    // The environment belongs to the whole process, so what is left set here would reach the tests
    // that run later.
    for (const char* name : {"TZ_SYSTEMD_UNIT_DIR", "TZ_SYSTEMCTL", "FAKE_SYSTEMCTL_LOG",
                             "FAKE_SYSTEMCTL_STATES", "TZ_SERVICE_LOG", "NOTIFY_SOCKET"})
      ::unsetenv(name);
    // Still -1 when the test opened no socket. Closing frees the abstract name, which a later test
    // in this process binds again.
    if (m_notify >= 0) ::close(m_notify);
  }

  // A datagram socket in the abstract namespace, named in $NOTIFY_SOCKET.
  void OpenNotifySocket() {
    m_notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The process number keeps test programs running side by side apart. Within one process the
    // name is the same each time, so one such socket can be open at a time.
    const std::string name = "@tz-notify-" + std::to_string(::getpid());
    // The name is copied with its "@" and that first byte is then made zero, which marks an
    // abstract address. The environment variable keeps the "@", the way systemd writes such names.
    std::memcpy(address.sun_path, name.data(), name.size());
    address.sun_path[0] = '\0';
    // The length ends with the name's last byte. In an abstract address zeros count as part of the
    // name, so passing the size of the whole structure would bind a different name from the one
    // announced.
    ASSERT_EQ(::bind(m_notify, reinterpret_cast<sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
              0);
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
  }
  // The next datagram within `boundMs`, or empty.
  std::string NextDatagram(int boundMs = 5000) {
    pollfd waiting{m_notify, POLLIN, 0};
    // A timeout (0) and a failed poll (-1) both read as "no datagram", so a missing report shows
    // up as an empty text in the comparison.
    if (::poll(&waiting, 1, boundMs) != 1) return std::string();
    char buffer[256];
    const ssize_t got = ::recv(m_notify, buffer, sizeof(buffer), 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }

  // Builds a new host for each call, so what one install leaves to the next is in the unit folder
  // and the log, not in the object. The result is what went to standard output.
  std::string Install(bool automatic, const std::string& user = std::string()) {
    CServiceHost host(FakeEngine::Points());
    testing::internal::CaptureStdout();
    host.InstallService(automatic, user);
    return testing::internal::GetCapturedStdout();
  }
  std::string Remove() {
    CServiceHost host(FakeEngine::Points());
    testing::internal::CaptureStdout();
    host.RemoveService();
    return testing::internal::GetCapturedStdout();
  }

  testsupport::TempHome m_temp;
  std::string m_units, m_systemctl, m_log, m_states, m_serviceLog;
  int m_notify = -1;
};

// A leading "-" or "/" is needed, so the bare "install" falls back to kService, as do "-installx"
// and a call without arguments. A further argument, such as the "x" after -debug, does not disturb
// the switch.
TEST(ServiceHostCommand, SwitchesAreComparedWholeWithoutRegardToCase) {
  using C = CServiceHost::Command;
  const struct {
    std::vector<const char*> args;
    C command;
  } cases[] = {
      {{"LNMNT", "-install"}, C::kInstall},  {{"LNMNT", "/INSTALL"}, C::kInstall},
      {{"LNMNT", "-Install"}, C::kInstall},  {{"LNMNT", "-automatic"}, C::kAutomatic},
      {{"LNMNT", "-remove"}, C::kRemove},    {{"LNMNT", "/Uninstall"}, C::kRemove},
      {{"LNMNT", "-debug", "x"}, C::kDebug}, {{"LNMNT", "-installx"}, C::kService},
      {{"LNMNT", "install"}, C::kService},   {{"LNMNT"}, C::kService},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    // The cast gives the element type main() receives. The texts are literals, so the parser must
    // not write to them.
    for (const char* arg : c.args) argv.push_back(const_cast<char*>(arg));
    // The list has no null pointer after the last argument, so the parser has to go by the count.
    EXPECT_EQ(CServiceHost::ParseCommand(static_cast<int>(argv.size()), argv.data()), c.command)
        << c.args.back();
  }
}

// A -user with its name missing or empty makes the parse fail, so a half-typed command does not
// install the service for the default account. Other words after the switch, "extra" or "-users",
// are passed over and leave the user empty.
TEST(ServiceHostCommand, AnInstallSwitchMayNameTheUserToRunAs) {
  const struct {
    std::vector<const char*> args;
    bool parsed;
    std::string user;
  } cases[] = {
      {{"LNMNT", "-install"}, true, ""},
      {{"LNMNT", "-install", "-user", "lnm"}, true, "lnm"},
      {{"LNMNT", "-automatic", "/USER", "lnm"}, true, "lnm"},
      {{"LNMNT", "-install", "extra"}, true, ""},
      {{"LNMNT", "-install", "-users", "lnm"}, true, ""},
      {{"LNMNT", "-install", "-user"}, false, ""},
      {{"LNMNT", "-install", "-user", ""}, false, ""},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    for (const char* arg : c.args) argv.push_back(const_cast<char*>(arg));
    // Starts with text in it, so a parser that leaves the string alone when no user is named fails
    // the first case, which expects it empty.
    std::string user = "left over";
    EXPECT_EQ(CServiceHost::ParseInstallUser(static_cast<int>(argv.size()), argv.data(), &user), c.parsed)
        << c.args.size();
    // After a failed parse the content of the string is left open.
    if (c.parsed) {
      EXPECT_EQ(user, c.user) << c.args.size();
    }
  }
}

// Each unit holds `present` as whole lines and none of `absent`.
TEST(ServiceHostUnit, TheUnitIsHardenedAndOpensOnlyTheFoldersTheEngineNeeds) {
  // Compared as whole lines, so a changed value fails just like a missing one; their order is not
  // checked. Type=notify goes with the READY=1 datagram the host sends, as systemd treats the unit
  // as starting until that arrives. AmbientCapabilities lets a service under User= hold the two
  // capabilities without being root.
  const std::vector<std::string> always = {
      "[Unit]",
      "Description=Linkwatch Engine",
      "After=network.target",
      // Refused while a console engine runs, the service tries again at a calm pace, and
      // as long as that engine runs, so that it comes up once that engine has gone.
      "StartLimitIntervalSec=0",
      "[Service]",
      "Type=notify",
      "Restart=on-failure",
      "RestartSec=15",
      "NoNewPrivileges=yes",
      "ProtectSystem=strict",
      "PrivateTmp=yes",
      "AmbientCapabilities=CAP_NET_BIND_SERVICE CAP_NET_ADMIN",
      "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_NET_ADMIN",
      "[Install]",
      "WantedBy=multi-user.target",
  };
  // Where the machine folder lies decides its line. Below /var/lib it becomes StateDirectory with
  // the rest of the path, "/var/lib/cv/state" giving "cv/state"; in a home or a temporary folder
  // it is bound in with BindPaths; elsewhere it gets ReadWritePaths. The program's folder needs
  // BindReadOnlyPaths when the unit's hidden homes or private /tmp would cover it.
  const struct {
    std::string program, machine, user;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"/opt/cv/LNMNT",
       "/var/lib/brambleworks",
       "",
       {"ExecStart=\"/opt/cv/LNMNT\"", "StateDirectory=\"brambleworks\"", "StateDirectoryMode=0700",
        "ProtectHome=yes"},
       {"User=", "ReadWritePaths=", "BindPaths=", "BindReadOnlyPaths="}},
      {"/opt/cv/LNMNT",
       "/var/lib/cv/state",
       "lnm",
       {"User=lnm", "StateDirectory=\"cv/state\"", "ProtectHome=yes"},
       {"ReadWritePaths="}},
      // Not a plain folder below /var/lib: opened as it is.
      {"/opt/cv/LNMNT",
       "/var/lib/../srv/cv",
       "",
       {"ReadWritePaths=\"/var/lib/../srv/cv\""},
       {"StateDirectory="}},
      {"/opt/100%/LNMNT",
       "/srv/cv state",
       "",
       {"ExecStart=\"/opt/100%%/LNMNT\"", "ReadWritePaths=\"/srv/cv state\"", "ProtectHome=yes"},
       {"StateDirectory="}},
      // A build in a home: the homes hidden but for the program's folder and the state.
      {"/home/jo/cv/bin/LNMNT",
       "/home/jo/.local/state/brambleworks",
       "jo",
       {"ProtectHome=tmpfs", "BindReadOnlyPaths=\"/home/jo/cv/bin\"",
        "BindPaths=\"/home/jo/.local/state/brambleworks\""},
       {"ProtectHome=yes", "ReadWritePaths=", "StateDirectory="}},
      {"/root/cv/LNMNT",
       "/var/lib/brambleworks",
       "",
       {"ProtectHome=tmpfs", "BindReadOnlyPaths=\"/root/cv\"", "StateDirectory=\"brambleworks\""},
       {"ProtectHome=yes", "BindPaths="}},
      // A folder whose name only begins like a home's is not in one.
      {"/homework/LNMNT", "/srv/cv", "", {"ProtectHome=yes"}, {"BindReadOnlyPaths="}},
      // The service's /tmp and /var/tmp are its own: what it needs of the machine's is bound in.
      {"/tmp/cv/bin/LNMNT",
       "/tmp/cv/machine",
       "",
       {"ProtectHome=yes", "BindReadOnlyPaths=\"/tmp/cv/bin\"", "BindPaths=\"/tmp/cv/machine\""},
       {"ReadWritePaths=", "StateDirectory=", "ProtectHome=tmpfs"}},
      {"/opt/cv/LNMNT",
       "/var/tmp/cv",
       "",
       {"BindPaths=\"/var/tmp/cv\""},
       {"ReadWritePaths=", "BindReadOnlyPaths="}},
      {"/tmp/LNMNT",
       "/var/lib/cv",
       "",
       {"BindReadOnlyPaths=\"/tmp\"", "StateDirectory=\"cv\""},
       {"BindPaths="}},
      {"/home/jo/LNMNT",
       "/tmp/jo",
       "",
       {"ProtectHome=tmpfs", "BindReadOnlyPaths=\"/home/jo\"", "BindPaths=\"/tmp/jo\""},
       {"ReadWritePaths="}},
      {"/tmpfiles/LNMNT",
       "/var/tmpx/cv",
       "",
       {"ReadWritePaths=\"/var/tmpx/cv\""},
       {"BindPaths=", "BindReadOnlyPaths="}},
  };
  for (const auto& c : cases) {
    // Paths are quoted, which keeps "/srv/cv state" one path, and a percent sign is doubled
    // because systemd reads a single one as the start of a specifier: "/opt/100%" becomes
    // "/opt/100%%".
    const std::string unit = CServiceHost::UnitText(c.program, c.machine, c.user);
    std::vector<std::string> lines;
    std::stringstream in(unit);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const auto has = [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Looks only at the start of a line, so forbidding "BindPaths=" does not trip over
    // "BindReadOnlyPaths=", and forbidding "User=" rules out any account.
    const auto hasPrefix = [&](const std::string& prefix) {
      return std::any_of(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    };
    for (const std::string& line : always) EXPECT_TRUE(has(line)) << line << " in\n" << unit;
    for (const std::string& line : c.present) EXPECT_TRUE(has(line)) << line << " in\n" << unit;
    for (const std::string& prefix : c.absent) EXPECT_FALSE(hasPrefix(prefix)) << prefix << " in\n" << unit;
  }
}

TEST_F(ServiceHost, InstallWritesTheUnitOnceAndAutomaticEnablesIt) {
  EXPECT_EQ(Install(false), "Linkwatch Engine installed.\n");
  const std::string unit = Read(m_units + "/LNMNT.service");
  EXPECT_NE(unit.find("Description=Linkwatch Engine\n"), std::string::npos);
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
  // The program's path is not fixed here; what is checked is that it is quoted and absolute.
  EXPECT_NE(unit.find("ExecStart=\"/"), std::string::npos);
  // systemd does not start the service with the installer's environment, so the machine folder has
  // to be written into the unit.
  EXPECT_NE(unit.find("Environment=\"TZ_MACHINE_DIR=" + m_temp.Path() + "/machine\"\n"), std::string::npos);
  // A machine folder in the service's own /tmp would not be the one given.
  const bool temporary = m_temp.Path().rfind("/tmp/", 0) == 0 || m_temp.Path().rfind("/var/tmp/", 0) == 0;
  EXPECT_NE(unit.find((temporary ? "BindPaths=\"" : "ReadWritePaths=\"") + m_temp.Path() + "/machine\"\n"),
            std::string::npos)
      << unit;
  EXPECT_EQ(unit.find("User="), std::string::npos) << unit;
  EXPECT_NE(unit.find("WantedBy=multi-user.target\n"), std::string::npos);
  // A plain install makes systemd read the new unit and neither enables nor starts it.
  EXPECT_EQ(Lines(m_log), std::vector<std::string>{"daemon-reload"});

  // An existing unit is left as it is, and the manager is not asked anything.
  EXPECT_EQ(Install(true), "CreateService failed - File exists (0x11)\n");
  // The 0x11 in the refusal is EEXIST, 17, in hexadecimal.
  EXPECT_EQ(Read(m_units + "/LNMNT.service"), unit);
  EXPECT_EQ(Lines(m_log), std::vector<std::string>{"daemon-reload"});

  // The log is not emptied here, so the list below holds the first install's reload and then the
  // second's reload and enable.
  fs::remove(m_units + "/LNMNT.service");
  EXPECT_EQ(Install(true), "Linkwatch Engine installed.\n");
  EXPECT_EQ(Lines(m_log),
            (std::vector<std::string>{"daemon-reload", "daemon-reload", "enable LNMNT.service"}));
}

TEST_F(ServiceHost, TheUserToRunAsMustExist) {
  const passwd* own = ::getpwuid(::geteuid());
  ASSERT_NE(own, nullptr);
  // Copied at once, because the passwd entry lies in storage that a later user lookup may
  // overwrite.
  const std::string name = own->pw_name;
  const struct {
    std::string user, printed;
  } refused[] = {
      {"no-such-user-of-lnmnt", "Unable to install Linkwatch Engine - no such user: no-such-user-of-lnmnt\n"},
      // Not an account's name at all: not repeated, and nothing of it reaches the unit.
      {name + "\nExecStartPre=/bin/false", "Unable to install Linkwatch Engine - no such user\n"},
      {"-" + name, "Unable to install Linkwatch Engine - no such user\n"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(Install(false, c.user), c.printed);
    EXPECT_FALSE(fs::exists(m_units + "/LNMNT.service"));
  }
  // The refused names were turned down before any systemctl call, not only before the unit was
  // written.
  EXPECT_TRUE(Lines(m_log).empty());
  EXPECT_EQ(Install(false, name), "Linkwatch Engine installed.\n");
  const std::vector<std::string> unit = Lines(m_units + "/LNMNT.service");
  // Counts whole lines, so the account must appear exactly once and with nothing added after the
  // name.
  EXPECT_EQ(std::count(unit.begin(), unit.end(), "User=" + name), 1) << Read(m_units + "/LNMNT.service");
}

TEST_F(ServiceHost, RemoveStopsWithADotPerPollThenDeletesTheUnit) {
  // ENOENT is 2. With no unit there is nothing to stop or disable, and systemctl is not called.
  EXPECT_EQ(Remove(), "OpenService failed - No such file or directory (0x2)\n");
  EXPECT_TRUE(Lines(m_log).empty());

  ASSERT_EQ(Install(false), "Linkwatch Engine installed.\n");
  // A stop that systemd has only queued shows the unit active at first.
  std::ofstream(m_states) << "active\nactive\ndeactivating\ninactive\n";
  // The first "active" answers the check made before the stop. The other three states answer the
  // three polls after it, and each of those polls prints one dot.
  EXPECT_EQ(Remove(), "Stopping Linkwatch Engine...\nLinkwatch Engine stopped.\nLinkwatch Engine removed.\n");
  EXPECT_FALSE(fs::exists(m_units + "/LNMNT.service"));
  // With --no-block the stop returns before the service has ended, which is why the polls follow.
  // The reload comes last, so that systemd drops the unit whose file is gone.
  EXPECT_EQ(Lines(m_log), (std::vector<std::string>{
                              "daemon-reload", "is-active LNMNT.service", "stop --no-block LNMNT.service",
                              "is-active LNMNT.service", "is-active LNMNT.service", "is-active LNMNT.service",
                              "disable LNMNT.service", "daemon-reload"}));
}

TEST_F(ServiceHost, RemovingAUnitThatDoesNotRunStopsNothing) {
  // "failed" counts as not running just like "inactive"; neither may lead to a stop or to dots.
  for (const char* state : {"inactive", "failed"}) {
    ASSERT_EQ(Install(false), "Linkwatch Engine installed.\n");
    // Takes the install's reload out of the comparison; the script creates the log again at its
    // next call.
    fs::remove(m_log);
    std::ofstream(m_states) << state << "\n";
    EXPECT_EQ(Remove(), "Linkwatch Engine removed.\n") << state;
    EXPECT_FALSE(fs::exists(m_units + "/LNMNT.service"));
    EXPECT_EQ(Lines(m_log),
              (std::vector<std::string>{"is-active LNMNT.service", "disable LNMNT.service", "daemon-reload"}))
        << state;
  }
}

TEST_F(ServiceHost, AServiceReportsStartingReadyAndStopping) {
  ASSERT_NO_FATAL_FAILURE(OpenNotifySocket());
  CServiceHost host(FakeEngine::Points());
  // EngineServiceMain returns only once the engine has ended, so it gets a thread and the test
  // plays the service manager's side.
  std::thread service([&host] { host.EngineServiceMain(); });
  // The value is in microseconds: two requests for three more seconds each come before the service
  // calls itself ready.
  EXPECT_EQ(NextDatagram(), "EXTEND_TIMEOUT_USEC=3000000");
  EXPECT_EQ(NextDatagram(), "EXTEND_TIMEOUT_USEC=3000000");
  EXPECT_EQ(NextDatagram(), "READY=1");
  host.OnServiceControl();
  EXPECT_EQ(NextDatagram(), "STOPPING=1");
  // Joined before the record is read, so the service's thread no longer writes to it.
  service.join();
  EXPECT_EQ(FakeEngine::calls, (std::vector<std::string>{"initialize", "service", "run", "shutdown"}));
  EXPECT_FALSE(fs::exists(m_serviceLog));
}

TEST_F(ServiceHost, WithoutAServiceManagerTheEngineDoesNotStartAndItSaysHowTheServiceIsStarted) {
  CServiceHost host(FakeEngine::Points());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Runs on the test's own thread: with NOTIFY_SOCKET unset it returns at once instead of entering
  // the loop.
  EXPECT_FALSE(host.EngineServiceMain());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kNotUnderSystemd);
  EXPECT_TRUE(FakeEngine::calls.empty());
  const std::string log = Read(m_serviceLog);
  // The log is searched for two pieces, which leaves open whatever else the entry holds around
  // them.
  EXPECT_NE(log.find("LNMNT error: "), std::string::npos) << log;
  EXPECT_NE(log.find("started without systemd; the link engine does not start"), std::string::npos) << log;
}

TEST_F(ServiceHost, ADebugRunReportsAndLogsNothing) {
  // The socket is there so that a datagram sent by mistake would be seen.
  ASSERT_NO_FATAL_FAILURE(OpenNotifySocket());
  CServiceHost host(FakeEngine::Points());
  testing::internal::CaptureStdout();
  std::thread console([&host] { host.RunInConsole(); });
  for (int i = 0; i < 500 && FakeEngine::calls.size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  host.OnConsoleControl();
  // Both console lines are out once the thread has ended, so the captured text is complete.
  console.join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Debugging Linkwatch Engine.\nStopping Linkwatch Engine.\n");
  // Nothing is expected, so this waits out its full 200 ms; the usual five seconds would only slow
  // the test.
  EXPECT_EQ(NextDatagram(200), "");
  EXPECT_EQ(FakeEngine::calls, (std::vector<std::string>{"initialize", "service", "run", "shutdown"}));
  // After a console run the same host must write no log file, even when it is handed an error
  // directly.
  host.LogServiceError("nothing");
  EXPECT_FALSE(fs::exists(m_serviceLog));
}

TEST(ServiceHostErrors, TheLastErrorIsItsTextAndNumber) {
  // Set directly before the call, as other library calls may change errno. The number is printed
  // in hexadecimal, so EACCES, 13, appears as 0xd.
  errno = ENOENT;
  EXPECT_EQ(CServiceHost::FormatLastError(), "No such file or directory (0x2)");
  errno = EACCES;
  EXPECT_EQ(CServiceHost::FormatLastError(), "Permission denied (0xd)");
}

}  // namespace
