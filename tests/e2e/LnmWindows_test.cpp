// The link engine host's own windows as a user meets them on a screen: its tray icon in the
// desktop's notification area, the property sheet it opens, the boxes the sheet shows, all
// reached with clicks and keys.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LNM/shared/DialerState.h"
#include "LNM/shared/MonitorCodes.h"
#include "common/records/ObjectMessage.h"
#include "platform/registry/Registry.h"
#include "tests/e2e/XDesk.h"
#include "tests/e2e/XScreen.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FrameBuffer.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

constexpr char kSetupKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\Setup";
constexpr char kDialKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\DialOnDemand";
constexpr char kPositionKey[] = "Software\\Brambleworks\\Linkwatch Engine\\Position";
constexpr char kSheetTitle[] = "LNM Engine Properties";
constexpr char kBoxTitle[] = "Linkwatch Engine";

// A monitor inside the network of an engine that has one of its own: the socket is made in
// that network by a thread that enters it for the purpose, and read from here.
class EngineMonitor {
 public:
  using Wanted = std::function<bool(const std::string& frame)>;

  EngineMonitor(pid_t engine, unsigned port) {
    // The engine listens once it has started; a refused connect is tried again for a while.
    for (int i = 0; i < 100 && m_fd < 0; ++i) {
      std::thread([&] { m_fd = ConnectInside(engine, port); }).join();
      if (m_fd < 0) std::this_thread::sleep_for(50ms);
    }
    m_frames.SetFd(m_fd);
  }
  ~EngineMonitor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool Connected() const { return m_fd >= 0; }
  // Sends a request as the monitor program does: its text and a terminating zero, framed.
  bool Ask(const std::string& request) {
    const std::string frame = testsupport::Frame(request + std::string(1, '\0'));
    return m_fd >= 0 &&
           ::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }
  // A frame that `wanted` takes arrives within `bound`.
  bool WaitFor(const Wanted& wanted, std::chrono::milliseconds bound = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      std::vector<std::string> frames;
      m_frames.Take(frames, SIZE_MAX);
      for (const std::string& frame : frames)
        if (wanted(frame)) return true;
      if (m_frames.Ended() || std::chrono::steady_clock::now() >= deadline) return false;
      pollfd entry{m_fd, POLLIN, 0};
      ::poll(&entry, 1, 100);
    }
  }

 private:
  static int ConnectInside(pid_t engine, unsigned port) {
    const int network = ::open(("/proc/" + std::to_string(engine) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (network < 0) return -1;
    const bool entered = ::setns(network, CLONE_NEWNET) == 0;
    ::close(network);
    if (!entered) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
  }

  int m_fd = -1;
  FrameBuffer m_frames;
};

EngineMonitor::Wanted StatusIs(int32_t status) {
  return [text = "2001 1 + " + std::to_string(status) + std::string(1, '\0')](const std::string& frame) {
    return frame == text;
  };
}

EngineMonitor::Wanted DialFailed() {
  return [](const std::string& frame) {
    if (frame.rfind("2004 ", 0) != 0) return false;
    std::unique_ptr<CDialerState> state = CObjectMessage::Receive<CDialerState>(frame);
    return state && state->m_error != 0;
  };
}

class LnmWindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!XScreen::Available()) GTEST_SKIP() << "no X server to show windows on (the scripts install xvfb)";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    m_port = static_cast<unsigned>(testsupport::FreeLoopbackPort());
    tz::Registry::SetDword(tz::RegRoot::kUsers, kSetupKey, "Port", m_port);
    m_screen = std::make_unique<XScreen>();
    ASSERT_TRUE(m_screen->Ready());
    m_desk = std::make_unique<XDesk>(*m_screen);
    ASSERT_TRUE(m_desk->Ready());
    ASSERT_TRUE(m_desk->OpenTray());
  }
  void TearDown() override {
    if (m_host && !m_host->WaitForExit(0ms)) {
      m_host->Signal(SIGTERM);
      m_host->WaitForExit(20s);
    }
  }
  // In a network of its own, the loopback interface comes up, and nothing else: no route
  // leaves it. Only system calls, for the time between fork and exec.
  static bool LoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    request.ifr_name[0] = 'l';
    request.ifr_name[1] = 'o';
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
  }
  // Whether a child may have a network of its own here (root may), where nothing is routed.
  static bool OwnNetworksWork() {
    const pid_t child = fork();
    if (child == 0) _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 1;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // The engine on the screen; with `ownNetwork` on a network of its own without a default
  // route, so that its link is down until it dials, whatever this machine's is.
  void StartEngine(bool ownNetwork = false) {
    m_host = std::make_unique<ChildProcess>(
        std::vector<std::string>{TZ_LNM_PROGRAM},
        [ownNetwork] {
          return ::dup2(STDOUT_FILENO, STDERR_FILENO) >= 0 &&
                 (!ownNetwork || (unshare(CLONE_NEWNET) == 0 && LoopbackUp()));
        },
        m_screen->ProgramEnvironment());
    ASSERT_TRUE(m_host->WaitForLine("LNM running", 60s));
    m_icon = m_desk->WaitForIcon(30s);
    ASSERT_NE(m_icon, 0u) << "no tray icon";
  }
  static uint32_t StoredNumber(const char* key, const char* name) {
    uint32_t value = 0;
    tz::Registry::GetDword(tz::RegRoot::kUsers, key, name, &value);
    return value;
  }
  // What the window shows once it has stopped changing, looked at longer apart than the
  // engine's ticks of a tenth of a second.
  QImage Settled(Window window, std::chrono::milliseconds bound) const {
    return m_desk->LookSettled(window, 400ms, bound);
  }
  // A picture in the build tree's render folder; the whole screen's with SaveScreen.
  static void Save(const QImage& picture, const std::string& name) {
    EXPECT_TRUE(XDesk::Save(picture, TZ_RENDER_DIR, name)) << name;
  }
  void SaveScreen(const std::string& name) const { Save(Settled(m_desk->Root(), 3s), name); }
  // Connect or Disconnect, whichever the General page shows, as the keyboard reaches it: from
  // the port, past the eight boxes (their letters are shared with the two buttons').
  void PressLinkButton(Window sheet) {
    m_desk->Key(sheet, XK_p, Mod1Mask);
    for (int i = 0; i < 9; ++i) m_desk->Key(sheet, XK_Tab);
    m_desk->Key(sheet, XK_space);
  }
  // The top rows of a picture, `share` of its height.
  static QImage Top(const QImage& picture, double share) {
    return picture.copy(0, 0, picture.width(), static_cast<int>(picture.height() * share));
  }
  Window OpenSheet() {
    m_desk->DoubleClick(m_icon, 5, 5);
    return m_screen->WaitUntilShown(kSheetTitle, 20s);
  }

  testsupport::TempHome m_home{"tz-lnmwin"};
  unsigned m_port = 0;
  std::unique_ptr<XScreen> m_screen;
  std::unique_ptr<XDesk> m_desk;
  std::unique_ptr<ChildProcess> m_host;
  Window m_icon = 0;
};

// A page's refusal: the box stands over the sheet, and once it is read, what the user types
// goes into the field that was refused, in place of what was there.
TEST_F(LnmWindowsTest, ARefusedFieldHasItsBoxOverTheSheetAndTheFocusOnceItIsRead) {
  struct Case {
    const char* name;
    int tabsOn;       // Ctrl+Tab presses from the General page to the field's page
    KeySym mnemonic;  // Alt and this key reach the field
    const char* bad;
    const char* key;  // where the good value is stored, under this name
    const char* valueName;
    const char* value;
  };
  const std::string goodPort = std::to_string(testsupport::FreeLoopbackPort());
  const Case cases[] = {
      {"port", 0, XK_p, "70000", kSetupKey, "Port", goodPort.c_str()},
      {"idle", 3, XK_h, "30", kDialKey, "IdleDisconnect", "600"},
  };
  std::filesystem::create_directories(m_home.MachineDir());
  std::ofstream(m_home.MachineDir() + "/Ras.script") << "[entry ISP]\nuser = jo\n";
  // The sheet opens in the top left corner, away from the middle of the screen.
  tz::Registry::SetDword(tz::RegRoot::kCurrentUser, kPositionKey, "Left", 0);
  tz::Registry::SetDword(tz::RegRoot::kCurrentUser, kPositionKey, "Top", 0);
  StartEngine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Window sheet = OpenSheet();
    ASSERT_NE(sheet, 0u);
    m_desk->Focus(sheet);
    for (int i = 0; i < c.tabsOn; ++i) m_desk->Key(sheet, XK_Tab, ControlMask);
    m_desk->Key(sheet, c.mnemonic, Mod1Mask);
    m_desk->Type(sheet, c.bad);
    // On to the next field, and OK.
    m_desk->Key(sheet, XK_Tab);
    m_desk->Key(sheet, XK_Return);
    const Window box = m_screen->WaitUntilShown(kBoxTitle, 20s);
    ASSERT_NE(box, 0u) << "no refusal";
    EXPECT_EQ(m_desk->TransientFor(box), sheet);
    const XDesk::Rect over = m_desk->Place(sheet);
    const XDesk::Rect refusal = m_desk->Place(box);
    // In the middle of the sheet, not of the screen.
    EXPECT_NEAR(refusal.CentreX(), over.CentreX(), over.width / 6) << "the box is not over the sheet";
    EXPECT_NEAR(refusal.CentreY(), over.CentreY(), over.height / 6) << "the box is not over the sheet";
    SaveScreen(std::string("lnm-x-refusal-") + c.name);
    ASSERT_TRUE(m_desk->Answer(box));
    m_desk->Focus(sheet);
    m_desk->Type(sheet, c.value);
    m_desk->Key(sheet, XK_Return);
    EXPECT_TRUE(m_desk->WaitUntilGone(sheet)) << "OK refused what was typed after the box";
    EXPECT_EQ(StoredNumber(c.key, c.valueName), std::stoul(c.value));
    // Whatever happened, nothing is left open for the next case.
    for (Window left : m_screen->Shown(kBoxTitle)) m_screen->Close(left);
    for (Window left : m_screen->Shown(kSheetTitle)) m_screen->Close(left);
    ASSERT_TRUE(m_screen->Shown(kSheetTitle).empty() ||
                m_desk->WaitUntilGone(m_screen->Shown(kSheetTitle).front()));
  }
}

// The General page's status lines as the link goes down with a dial's error, up, down and up
// again: the error goes once the link is up, nothing above the status moves, and the sheet
// keeps its size whatever the error says.
TEST_F(LnmWindowsTest, TheGeneralPageKeepsItsPlaceAndShowsADialsErrorOnlyWhileTheLinkIsDown) {
  if (!OwnNetworksWork()) GTEST_SKIP() << "no network of its own for the engine here (root may make one)";
  const std::string script = m_home.MachineDir() + "/Ras.script";
  std::filesystem::create_directories(m_home.MachineDir());
  std::ofstream(script) << "[entry ISP]\nuser = jo\n";
  StartEngine(true);
  EngineMonitor monitor(m_host->Pid(), m_port);
  ASSERT_TRUE(monitor.Connected());
  // The engine tells the monitors of a change only: one that connects after its first look
  // at the link asks, as the monitor program does.
  ASSERT_TRUE(monitor.Ask(std::to_string(monitor_codes::kGetStatus)));
  ASSERT_TRUE(monitor.WaitFor(StatusIs(link_status::kOffline)));
  Window sheet = OpenSheet();
  ASSERT_NE(sheet, 0u);
  const XDesk::Rect first = m_desk->Place(sheet);
  m_desk->Focus(sheet);
  // The phone book damaged meanwhile, with a long word that the dial's error repeats.
  std::ofstream(script, std::ios::trunc) << "[entry ISP]\nuser = jo\n" << std::string(400, 'w') << " = 1\n";
  PressLinkButton(sheet);
  ASSERT_TRUE(monitor.WaitFor(DialFailed()));
  const QImage failed = Settled(sheet, 10s);
  Save(failed, "lnm-x-general-dial-error");
  // Closed and opened again with the error standing: the same size.
  m_desk->Key(sheet, XK_Escape);
  ASSERT_TRUE(m_desk->WaitUntilGone(sheet));
  sheet = OpenSheet();
  ASSERT_NE(sheet, 0u);
  const XDesk::Rect again = m_desk->Place(sheet);
  EXPECT_EQ(again.width, first.width);
  EXPECT_EQ(again.height, first.height) << "the error's length made the sheet taller";
  m_desk->Focus(sheet);

  // Mended: up, down, up again.
  std::ofstream(script, std::ios::trunc) << "[entry ISP]\nuser = jo\n";
  PressLinkButton(sheet);
  ASSERT_TRUE(monitor.WaitFor(StatusIs(link_status::kOnline | link_status::kOwnConnection)));
  const QImage up = Settled(sheet, 10s);
  Save(up, "lnm-x-general-connected");
  PressLinkButton(sheet);
  ASSERT_TRUE(monitor.WaitFor(StatusIs(link_status::kOffline)));
  const QImage down = Settled(sheet, 10s);
  Save(down, "lnm-x-general-disconnected");
  PressLinkButton(sheet);
  ASSERT_TRUE(monitor.WaitFor(StatusIs(link_status::kOnline | link_status::kOwnConnection)));
  const QImage upAgain = Settled(sheet, 10s);
  EXPECT_TRUE(up == upAgain) << "the first connection still showed the failed dial's error";
  // Everything above the status stays where it was.
  const QImage top = Top(failed, 0.35);
  EXPECT_TRUE(Top(up, 0.35) == top) << "the page moved once the link was up";
  EXPECT_TRUE(Top(down, 0.35) == top) << "the page moved once the link was down";
  EXPECT_TRUE(Top(upAgain, 0.35) == top);
}

}  // namespace
