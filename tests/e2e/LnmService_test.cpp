// The link engine's service host as systemd and a user run it: a child process with a notify
// socket of the test's own, monitors on real sockets, signals for the stop controls.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "tests/e2e/AloneInAFolder.h"
#include "tests/e2e/XScreen.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

// Runs the service host as a child process and checks what it says to a service manager, a console
// and a monitor. The fixture gives each test a fresh home, a namespace and a free port, passed on
// through the environment and the registry, so whatever a test sets has to be in place before it
// starts the child. The tests then follow the child through its datagrams, its output lines, its
// first frame and its exit status. For installing and removing, a small shell script takes the
// place of systemctl and a folder in the home that of the unit directory.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as empty, so a caller that expects empty text needs another
// sign that the file was written.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts the program at the absolute path args[0] with `actions` (which it then destroys);
// its process id, or -1.
pid_t Spawn(std::vector<std::string> args, posix_spawn_file_actions_t* actions) {
  // The pointers lead into the strings of `args`, which is a copy of this function's own: they can
  // be written to and live until the spawn has returned.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  // posix_spawn returns its error instead of setting errno, and after a failure the id it was
  // given has no defined value, so it is set back to -1.
  if (::posix_spawn(&child, argv[0], actions, nullptr, argv.data(), environ) != 0) child = -1;
  posix_spawn_file_actions_destroy(actions);
  return child;
}

// Runs a program with its standard output and error into `file`; its exit status, or -1.
int RunWithOutputTo(std::vector<std::string> args, const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order matters: standard output is opened on the file first, then standard error is made a
  // copy of it. Both share one file position, so neither writes over the other; the other way
  // round, errors would go to the test's own output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const pid_t child = Spawn(std::move(args), &actions);
  if (child < 0) return -1;
  int status = 0;
  // 6000 looks with 10 ms of sleep after each make the bound. WNOHANG returns 0 while the program
  // runs, so only its own id means that it has ended.
  for (int i = 0; i < 6000; ++i) {  // 60 s
    // A program ended by a signal gives -1, the same as one that did not start or ran out of time.
    if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return -1;
}

// What a program prints to a terminal: it runs with a pseudo-terminal as its standard
// output and error, read (carriage returns dropped) until it ends or the bound passes.
std::string OutputOnATerminal(std::vector<std::string> args, std::chrono::milliseconds bound = 20s) {
  int master = -1;
  int slave = -1;
  // The text returned here matches no expected output, so a machine without pseudo-terminals fails
  // the comparison with a readable reason.
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "(no terminal)";
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, slave, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
  // Once the slave side stands as standard output and error, the child drops the extra descriptor,
  // which would otherwise stay open in the program.
  posix_spawn_file_actions_addclose(&actions, slave);
  const pid_t child = Spawn(std::move(args), &actions);
  // The test's own copy of the slave side is closed right after the spawn. While it stayed open,
  // the terminal would still have a user after the program's end and the read below would never
  // report that end.
  const bool spawned = child > 0;
  ::close(slave);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The deadline is looked at between waits of at most 100 ms, so a silent program can overrun the
  // bound by about that much.
  while (spawned && std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{master, POLLIN, 0};
    if (::poll(&waiting, 1, 100) != 1) continue;
    char buffer[1024];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    // The terminal reports an error once the program's end closed its side.
    if (got <= 0) break;
    // A terminal turns each "\n" written to it into "\r\n"; without the "\r" the text compares
    // equal to what the program wrote.
    for (ssize_t i = 0; i < got; ++i)
      if (buffer[i] != '\r') text += buffer[i];
  }
  ::close(master);
  // The kill also covers a program still running at the deadline. One that has already ended keeps
  // its id until it is waited for, so the signal cannot reach another process.
  if (spawned) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  return text;
}

constexpr char kSetupKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\Setup";

class LnmService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The home is made before the settings below, since the log's path lies inside it.
    m_home =
        std::make_unique<testsupport::TempHome>("tz-lnmnt", testsupport::TempHome::Options{false, false});
    ASSERT_TRUE(m_home->Made());
    // The namespace joins the process id and a counter raised for each test, such as "lnmnt4711-1"
    // and then "lnmnt4711-2", so neither tests in one run nor parallel runs share a name.
    m_root = m_home->Path();
    ::setenv("TZ_NAMESPACE", ("lnmnt" + std::to_string(::getpid()) + "-" + std::to_string(++s_count)).c_str(),
             1);
    ::setenv("TZ_SERVICE_LOG", (m_root + "/service.log").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("NOTIFY_SOCKET");
    // The port goes into the registry for the engine and into m_port for the tests' own
    // connections; the two must agree.
    m_port = static_cast<unsigned>(testsupport::FreeLoopbackPort());
    ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, kSetupKey, "Port", m_port));
  }
  // Runs after a failed SetUp too, so it copes with a socket never opened and a home never made.
  // The variables are taken back so that the next test's child does not inherit them; a leftover
  // NOTIFY_SOCKET would make it look started by systemd.
  void TearDown() override {
    if (m_notify >= 0) ::close(m_notify);
    for (const char* name : {"NOTIFY_SOCKET", "TZ_SERVICE_LOG", "TZ_SYSTEMD_UNIT_DIR", "TZ_SYSTEMCTL"})
      ::unsetenv(name);
    m_home.reset();
  }

  // Call it before starting the child that is to report, and inside ASSERT_NO_FATAL_FAILURE: a
  // failed assertion in here only leaves this function, not the test.
  void OpenNotifySocket() {
    m_notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An "@" in NOTIFY_SOCKET stands for the zero byte that begins an abstract socket address,
    // which leaves no file behind. The variable keeps the "@", while the bound address gets the
    // zero byte.
    const std::string name = "@tz-lnmnt-" + std::to_string(::getpid()) + "-" + std::to_string(s_count);
    std::memcpy(address.sun_path, name.data(), name.size());
    address.sun_path[0] = '\0';
    // The length stops at the end of the name. In an abstract address every byte counts, so
    // passing the whole structure would bind a longer name padded with zeros, which a sender would
    // not find.
    ASSERT_EQ(::bind(m_notify, reinterpret_cast<sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
              0);
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
  }
  // Takes one message per call, in the order sent; messages wait in the socket until read. Empty
  // means that none came within the bound, so a short bound with an empty result checks for
  // silence.
  std::string NextDatagram(std::chrono::milliseconds bound = 20s) {
    pollfd waiting{m_notify, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(bound.count())) != 1) return std::string();
    char buffer[256];
    // One receive takes one whole datagram, and anything past 256 bytes of it would be cut off.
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
      // Reads until a space follows the code, for at most 100 rounds of up to 100 ms, about 10 s.
      // The search starts at the fifth byte, so a byte equal to a space among the first four is
      // not taken for the code's end.
      for (int i = 0; i < 100 && (bytes.size() < 4 || bytes.find(' ', 4) == std::string::npos); ++i) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 100) != 1) continue;
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
      }
      // With "2002 " after the first four bytes, the space is at 8 and 8 - 4 gives the four
      // characters "2002". If the connection ended before a space came, the rest of the bytes is
      // returned as it is. The size check keeps substr from throwing on fewer than four bytes.
      if (bytes.size() > 4) code = bytes.substr(4, bytes.find(' ', 4) - 4);
    }
    ::close(fd);
    return code;
  }
  // A completed connect shows only that some socket listens on the port, not that an engine
  // answers there.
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

  // Raised once in each SetUp; the namespace and the notify socket's name both take it, so it must
  // not change within a test.
  static inline int s_count = 0;
  std::unique_ptr<testsupport::TempHome> m_home;
  std::string m_root;  // the home's folder
  unsigned m_port = 0;
  // -1 until OpenNotifySocket is called, as not every test needs the socket.
  int m_notify = -1;
};

TEST_F(LnmService, UnderAServiceManagerItReportsReadyServesAndStopsOnTerm) {
  ASSERT_NO_FATAL_FAILURE(OpenNotifySocket());
  ChildProcess service({TZ_LNMNT_PROGRAM});
  ASSERT_TRUE(service.Started());
  // The value is in microseconds: each of the two messages asks systemd for 3 s more. Reading them
  // in sequence also checks that nothing else comes before READY=1.
  EXPECT_EQ(NextDatagram(), "EXTEND_TIMEOUT_USEC=3000000");
  EXPECT_EQ(NextDatagram(), "EXTEND_TIMEOUT_USEC=3000000");
  EXPECT_EQ(NextDatagram(), "READY=1");
  // There is no retry here, unlike in the debug runs: READY=1 promises that the port already takes
  // connections.
  EXPECT_EQ(FirstCode(), "2002") << "a monitor is greeted once the service is ready";
  service.Signal(SIGTERM);
  EXPECT_EQ(NextDatagram(), "STOPPING=1");
  EXPECT_EQ(service.WaitForExit(20s), 0);
}

// Compared whole, by the run without a terminal and, after the usage lines, by the run on one.
constexpr char kNotUnderSystemd[] =
    "LNMNT: this program is the systemd service LNMNT.service and does not run from a terminal.\n"
    "Install it with \"LNMNT -install\" and start it with \"systemctl start LNMNT\" (both as root),\n"
    "or run the link engine in this console with \"LNMNT -debug\".\n";

// Started by hand rather than by systemd: it says how the service is started, starts no
// engine and fails.
TEST_F(LnmService, WithoutAServiceManagerTheEngineNeverListens) {
  // No notify socket is opened in this test and SetUp removed the variable, so the program finds
  // no service manager. The dup2 sends its errors to the output that is read below.
  ChildProcess service({TZ_LNMNT_PROGRAM, "-bogus"},
                       [] { return ::dup2(STDOUT_FILENO, STDERR_FILENO) >= 0; });
  ASSERT_TRUE(service.Started());
  // Not on a terminal, as under systemd: no usage lines.
  std::string said;
  // An empty line ends the loop, so the message itself may not contain one. Each line gets its
  // newline back for the comparison.
  for (std::string line; !(line = service.ReadLine()).empty();) said += line + "\n";
  EXPECT_EQ(said, kNotUnderSystemd);
  // 2 sets this refusal apart from the 1 of a start that failed, as when another engine runs.
  EXPECT_EQ(service.WaitForExit(20s), 2);
  EXPECT_FALSE(Listens());
  const std::string log = ReadAll(m_root + "/service.log");
  EXPECT_NE(log.find("started without systemd; the link engine does not start"), std::string::npos) << log;
}

TEST_F(LnmService, OnATerminalTheUsageLinesComeFirst) {
  // The arguments are those of the test above; only the terminal differs, and with it the usage
  // lines.
  EXPECT_EQ(OutputOnATerminal({TZ_LNMNT_PROGRAM, "-bogus"}),
            std::string("LNMNT -automatic       to install the service, automatic load at system startup\n"
                        "LNMNT -install         to install the service\n"
                        "LNMNT -remove          to remove the service\n"
                        "LNMNT -uninstall       to remove the service\n"
                        "LNMNT -debug <params>  to run as a console app for debugging\n") +
                kNotUnderSystemd);
}

TEST_F(LnmService, ADebugRunReportsNothingAndStopsOnInterrupt) {
  // The socket is offered although nothing may come: without it, the silence checked at the end
  // would prove nothing.
  ASSERT_NO_FATAL_FAILURE(OpenNotifySocket());
  ChildProcess console({TZ_LNMNT_PROGRAM, "-debug"});
  ASSERT_TRUE(console.Started());
  EXPECT_EQ(console.ReadLine(), "Debugging Linkwatch Engine.");
  std::string code;
  // No message tells when a debug run is ready, so the connect is repeated. Refused at once each
  // time, 200 tries with 50 ms between them last about 10 s.
  for (int i = 0; i < 200 && code.empty(); ++i) {
    code = FirstCode();
    if (code.empty()) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(code, "2002");
  console.Signal(SIGINT);
  EXPECT_EQ(console.ReadLine(), "Stopping Linkwatch Engine.");
  EXPECT_EQ(console.WaitForExit(20s), 0);
  // Asked after the exit, when all the program could have sent is already waiting in the socket.
  EXPECT_EQ(NextDatagram(200ms), "");
}

// Said on the console, and to systemd as the unit's status when it started the service; a
// debug run reports nothing to it.
TEST_F(LnmService, ItDoesNotStartWhileAnotherLinkEngineRunsAndSaysSo) {
  // Started before the notify socket is opened, so this engine does not inherit its name and the
  // datagrams below can only be the service's. Its line is awaited so that it is surely running
  // when the service looks.
  ChildProcess engine({TZ_LNM_PROGRAM});
  ASSERT_TRUE(engine.WaitForLine("LNM running", 20s));
  ASSERT_NO_FATAL_FAILURE(OpenNotifySocket());
  const auto withErrors = [] { return ::dup2(STDOUT_FILENO, STDERR_FILENO) >= 0; };
  {
    ChildProcess service({TZ_LNMNT_PROGRAM}, withErrors);
    EXPECT_EQ(service.ReadLine(), "LNMNT: another link engine runs on this machine");
    EXPECT_EQ(service.WaitForExit(20s), 1);
    // As the first datagram, it also shows that neither a request for more time nor READY=1 was
    // sent before the refusal.
    EXPECT_EQ(NextDatagram(), "STATUS=another link engine runs on this machine");
    EXPECT_EQ(NextDatagram(200ms), "");
  }
  ChildProcess second({TZ_LNMNT_PROGRAM, "-debug"}, withErrors);
  EXPECT_EQ(second.ReadLine(), "LNMNT: another link engine runs on this machine");
  EXPECT_EQ(second.WaitForExit(20s), 1);
  EXPECT_EQ(NextDatagram(200ms), "");
  // The engine that was there first has to outlive both refused starts and still stop in order.
  engine.Signal(SIGTERM);
  EXPECT_EQ(engine.WaitForExit(20s), 0);
}

// Copied without its library, the service says which file it looked for beside itself, on
// its console and, without its own name, to systemd as the unit's status.
TEST_F(LnmService, AloneInItsFolderItSaysItCannotLoadTheLinkEngine) {
  ASSERT_NO_FATAL_FAILURE(OpenNotifySocket());
  const AloneRun run =
      RunAloneInAFolder(TZ_LNMNT_PROGRAM, "LNMNT: cannot load the link engine: ", "libLNM.so");
  EXPECT_TRUE(run.named) << run.line;
  EXPECT_EQ(run.exit, 1);
  const std::string status = NextDatagram();
  // Must stop the test on failure: substr(7) below skips the seven characters of "STATUS=" and
  // would throw on a shorter text.
  ASSERT_EQ(status.rfind("STATUS=", 0), 0u) << status;
  EXPECT_EQ("LNMNT: " + status.substr(7), run.line);
  EXPECT_EQ(NextDatagram(200ms), "");
}

// The service host has no windows: on a screen, too, the engine's boxes go to its console
// (the journal under systemd) and nothing waits for an answer.
TEST_F(LnmService, OnAScreenTheServiceHostShowsNoBox) {
  if (!XScreen::Available()) GTEST_SKIP() << "no X server to show windows on (the scripts install xvfb)";
  XScreen screen;
  ASSERT_TRUE(screen.Ready());
  // The port held on every address: the engine tells it as it starts.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The address is left at zero, which means every local address, so the engine cannot take the
  // port on loopback either.
  sockaddr_in every{};
  every.sin_family = AF_INET;
  every.sin_port = htons(static_cast<uint16_t>(m_port));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&every), sizeof every), 0);
  ASSERT_EQ(::listen(holder, 4), 0);
  // SetUp removed DISPLAY, so the screen has to be handed over here; without one, the absence of a
  // box would show nothing.
  ChildProcess console(
      {TZ_LNMNT_PROGRAM, "-debug"}, [] { return ::dup2(STDOUT_FILENO, STDERR_FILENO) >= 0; },
      screen.ProgramEnvironment());
  EXPECT_TRUE(console.WaitForLine(
      "Linkwatch Engine: Unable to open configuration listen socket on port " + std::to_string(m_port) + ".",
      30s));
  // Looked at once the message is on the console, the moment at which a box would be up.
  EXPECT_TRUE(screen.Shown("Linkwatch Engine").empty());
  ::close(holder);
  std::string code;
  // Only after the holder is closed: before that, the connect would land in the holder's own
  // queue. The engine needs a while to try the port again, hence the repeats.
  for (int i = 0; i < 200 && code.empty(); ++i) {
    code = FirstCode();
    if (code.empty()) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(code, "2002") << "the engine runs on and takes its port once it is free";
  console.Signal(SIGINT);
  EXPECT_EQ(console.WaitForExit(20s), 0);
}

// The engine runs (here as the lnm host, holding the link engine's marker, so the library
// refuses to load a second time); the stand-in for systemctl stops it as systemd would.
TEST_F(LnmService, RemovingTheRunningServiceStopsItsEngineAndDeletesTheUnit) {
  ChildProcess engine({TZ_LNM_PROGRAM});
  ASSERT_TRUE(engine.WaitForLine("LNM running", 60s));
  const std::string units = m_root + "/units";
  std::filesystem::create_directories(units);
  std::ofstream(units + "/LNMNT.service") << "[Service]\nType=notify\n";
  const std::string systemctl = m_root + "/systemctl";
  // Written into the script below as a fixed number, so the engine must be running before the
  // script is made.
  const std::string pid = std::to_string(engine.Pid());
  // The script logs its arguments and answers by the engine's state: active, deactivating once the
  // stop has left its mark, inactive at the end. The mark is made before the signal, so "active"
  // is not said after a stop. The engine is this test's child and stays a zombie until it is
  // waited for; its stat line then reads like "4711 (name) Z ", which has to count as ended or the
  // removal would wait in vain.
  std::ofstream(systemctl) << "#!/bin/sh\n"
                              "echo \"$*\" >> '" +
                                  m_root +
                                  "/systemctl.log'\n"
                                  "alive() { [ -r /proc/" +
                                  pid + "/stat ] && ! grep -q ') Z ' /proc/" + pid +
                                  "/stat; }\n"
                                  "case \"$1\" in\n"
                                  "  is-active)\n"
                                  "    if ! alive; then echo inactive\n"
                                  "    elif [ -e '" +
                                  m_root +
                                  "/stopping' ]; then echo deactivating\n"
                                  "    else echo active; fi ;;\n"
                                  "  stop) touch '" +
                                  m_root + "/stopping'; kill -TERM " + pid +
                                  " ;;\n"
                                  "esac\n"
                                  "exit 0\n";
  // The stream above is a temporary, closed at the end of its statement; a script still open for
  // writing could not be run.
  std::filesystem::permissions(systemctl, std::filesystem::perms::owner_all);
  ::setenv("TZ_SYSTEMD_UNIT_DIR", units.c_str(), 1);
  ::setenv("TZ_SYSTEMCTL", systemctl.c_str(), 1);

  ChildProcess remove({TZ_LNMNT_PROGRAM, "-remove"});
  const std::string stopping = remove.ReadLine(60s);
  // One dot or more: how many is left open.
  EXPECT_TRUE(std::regex_match(stopping, std::regex("Stopping Linkwatch Engine\\.+"))) << stopping;
  EXPECT_EQ(remove.ReadLine(), "Linkwatch Engine stopped.");
  EXPECT_EQ(remove.ReadLine(), "Linkwatch Engine removed.");
  EXPECT_EQ(remove.WaitForExit(60s), 0);
  // 0 means that the engine ended by its own orderly stop; a kill would give another status.
  EXPECT_EQ(engine.WaitForExit(20s), 0);
  EXPECT_FALSE(std::filesystem::exists(units + "/LNMNT.service"));
  const std::string calls = ReadAll(m_root + "/systemctl.log");
  // The newline ends the match at the unit's name, so further arguments would not pass.
  EXPECT_NE(calls.find("stop --no-block LNMNT.service\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("disable LNMNT.service\n"), std::string::npos) << calls;
}

TEST_F(LnmService, TheProgramInstallsItselfAsTheUnitsProgramForTheUserNamed) {
  const std::string units = m_root + "/units";
  std::filesystem::create_directories(units);
  const std::string systemctl = m_root + "/systemctl";
  // Succeeds at whatever it is asked and prints nothing, so only the program's own part of the
  // installation is tested.
  std::ofstream(systemctl) << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(systemctl, std::filesystem::perms::owner_all);
  ::setenv("TZ_SYSTEMD_UNIT_DIR", units.c_str(), 1);
  ::setenv("TZ_SYSTEMCTL", systemctl.c_str(), 1);
  // The user running the test is a name sure to exist here. It is copied below, as getpwuid may
  // reuse its storage on a later call.
  const passwd* own = ::getpwuid(::geteuid());
  ASSERT_NE(own, nullptr);
  const std::string user = own->pw_name;
  // The switch is given with a slash and in capitals, to check that this form is taken like
  // "-install".
  ChildProcess install({TZ_LNMNT_PROGRAM, "/INSTALL", "-user", user});
  EXPECT_EQ(install.ReadLine(), "Linkwatch Engine installed.");
  EXPECT_EQ(install.WaitForExit(20s), 0);
  const std::string unitPath = units + "/LNMNT.service";
  const std::string text = ReadAll(unitPath);
  // With a home such as "/tmp/x", the machine folder's line is BindPaths="/tmp/x/machine"; with
  // one elsewhere it is ReadWritePaths=. PrivateTmp hides both /tmp and /var/tmp, so both prefixes
  // are tested.
  const std::vector<std::string> lines = {
      "After=network.target", "Type=notify",
      "ExecStart=\"" + std::filesystem::canonical(TZ_LNMNT_PROGRAM).string() + "\"", "Restart=on-failure",
      "RestartSec=15", "StartLimitIntervalSec=0", "User=" + user, "NoNewPrivileges=yes",
      "ProtectSystem=strict",
      // A machine folder in the service's own /tmp would not be the one given.
      (m_root.rfind("/tmp/", 0) == 0 || m_root.rfind("/var/tmp/", 0) == 0 ? "BindPaths=\""
                                                                          : "ReadWritePaths=\"") +
          m_root + "/machine\"",
      "ProtectHome=yes", "PrivateTmp=yes", "AmbientCapabilities=CAP_NET_BIND_SERVICE CAP_NET_ADMIN",
      "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_NET_ADMIN"};
  for (const std::string& line : lines) {
    // The newlines on both sides ask for a whole line: "Type=notify" does not match
    // "Type=notify-reload". The one put before the text lets the first line match too.
    EXPECT_NE(("\n" + text).find("\n" + line + "\n"), std::string::npos) << line << " in\n" << text;
  }

  // systemd's own reading of the unit, where that tool is on the machine.
  const char* analyze = "/usr/bin/systemd-analyze";
  // Skipping this late loses nothing: expectations that failed above still fail the test.
  if (::access(analyze, X_OK) != 0) GTEST_SKIP() << "no systemd-analyze here";
  const std::string report = m_root + "/verify.txt";
  EXPECT_EQ(RunWithOutputTo({analyze, "verify", unitPath}, report), 0) << ReadAll(report);
  // It reports doubtful lines without failing: none may be reported.
  EXPECT_EQ(ReadAll(report), "") << text;
}

}  // namespace
