#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LNM/monitor/app/LnmMonitorApp.h"
#include "LNM/monitor/app/MonitorSinkWnd.h"
#include "LNM/monitor/link/EngineLink.h"
#include "LNM/monitor/program/MonitorProgram.h"
#include "LNM/monitor/settings/MonitorProfile.h"
#include "LNM/shared/AboutDlg.h"
#include "platform/core/Clock.h"
#include "platform/core/MessageBox.h"
#include "tests/support/FakeMonitorServer.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace monitor_test {

using namespace std::chrono_literals;

// Runs the thread's events until `done` holds; false when `limit` passed first.
using testsupport::PumpFor;
using testsupport::PumpUntil;

// A tray that remembers what it was told.
class FakeTray : public IMonitorTrayIcon {
 public:
  struct State {
    bool shown = false;
    bool available = true;
    int image = -1;
    std::string tip;
    std::vector<int> images;  // every picture set, in order
    int adds = 0;
    bool showsMessages = true;                                  // the desktop shows messages by the icon
    std::vector<std::pair<std::string, std::string>> messages;  // title and text, in order
  };
  explicit FakeTray(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  bool Add(const std::string& tip) override {
    ++m_state->adds;
    if (!m_state->available) return false;
    m_state->shown = true;
    m_state->tip = tip;
    return true;
  }
  bool SetTip(const std::string& tip) override {
    if (!m_state->shown) return false;
    m_state->tip = tip;
    return true;
  }
  bool SetImage(int iconId) override {
    m_state->image = iconId;
    m_state->images.push_back(iconId);
    return m_state->shown;
  }
  bool ShowMessage(const std::string& title, const std::string& text) override {
    if (!m_state->shown || !m_state->showsMessages) return false;
    m_state->messages.emplace_back(title, text);
    return true;
  }
  void Remove() override { m_state->shown = false; }
  bool IsShown() const override { return m_state->shown; }
  void Click(Click click) { Clicked(click, QPoint(10, 10)); }

 private:
  std::shared_ptr<State> m_state;
};

// Every box shown, with the answer a test chooses and what it does while the box is open.
class BoxRecorder {
 public:
  struct Box {
    std::string text;
    std::string caption;
    unsigned type;
  };
  BoxRecorder() {
    tz::SetMessageBoxHandler([this](const std::string& text, const std::string& caption, unsigned type) {
      boxes.push_back({text, caption, type});
      ++open;
      if (whileOpen) whileOpen();
      --open;
      return answer;
    });
  }
  ~BoxRecorder() { tz::SetMessageBoxHandler(nullptr); }
  std::vector<Box> boxes;
  int answer = tz::kIdOk;
  int open = 0;
  std::function<void()> whileOpen;
};

// Boxes that stay open until the test answers them, as the desktop's do: OpenMessageBox
// returns at once and each box is held with its answer's handler.
class OpenBoxes {
 public:
  struct Box {
    std::string text;
    std::string caption;
    unsigned type;
    tz::MessageBoxAnswered answered;
    bool open = true;
  };
  OpenBoxes() {
    tz::SetMessageBoxOpener([this](const std::string& text, const std::string& caption, unsigned type,
                                   tz::MessageBoxAnswered answered) {
      boxes.push_back({text, caption, type, std::move(answered)});
    });
  }
  ~OpenBoxes() { tz::SetMessageBoxOpener(nullptr); }
  OpenBoxes(const OpenBoxes&) = delete;
  OpenBoxes& operator=(const OpenBoxes&) = delete;

  size_t OpenCount() const {
    return static_cast<size_t>(
        std::count_if(boxes.begin(), boxes.end(), [](const Box& box) { return box.open; }));
  }
  // The user answers box `index`: its handler runs, and the box goes with it.
  void Answer(size_t index, int answer) {
    tz::MessageBoxAnswered answered = Close(index);
    if (answered) answered(answer);
  }
  // Box `index` goes unanswered (its window went): its handler goes without running.
  void Drop(size_t index) { Close(index); }

  std::vector<Box> boxes;

 private:
  tz::MessageBoxAnswered Close(size_t index) {
    EXPECT_LT(index, boxes.size());
    if (index >= boxes.size()) return {};
    Box& box = boxes[index];
    EXPECT_TRUE(box.open) << index;
    box.open = false;
    tz::MessageBoxAnswered answered = std::move(box.answered);
    box.answered = nullptr;
    return answered;
  }
};

// Folders and a namespace of the test's own; the clock a test's to move.
class MonitorEnvironment {
 public:
  MonitorEnvironment() : m_home("tzmonitor", {false, false}) {
    static int count = 0;
    setenv("TZ_NAMESPACE", ("monitor" + std::to_string(getpid()) + "-" + std::to_string(++count)).c_str(), 1);
    std::filesystem::create_directories(ProgramFolder());
    // The tray extension takes a free port of its own, never the shared range.
    CMonitorProfile::WriteInt("Setup", "AppPort", testsupport::FreeLoopbackPort());
    tz::SetTickSource([this] { return now; });
  }
  ~MonitorEnvironment() {
    tz::SetTickSource(nullptr);
    tz::SetWallTimeSource(nullptr);
  }
  const std::string& Root() const { return m_home.Path(); }
  std::string ProgramFolder() const { return Root() + "/bin"; }
  std::string InformationFile() const { return ProgramFolder() + "/Tz Information.ini"; }

  uint32_t now = 1000000;

 private:
  testsupport::TempHome m_home;
};

// A monitor with its folders in `env` and its icon in a fake tray over `tray`; `current`,
// when given, follows the fake the monitor holds now. `parts` gives the rest.
inline std::unique_ptr<CLnmMonitorApp> MakeMonitor(const MonitorEnvironment& env,
                                                   std::shared_ptr<FakeTray::State> tray,
                                                   FakeTray** current = nullptr,
                                                   CLnmMonitorApp::Parts parts = CLnmMonitorApp::Parts()) {
  parts.programFolder = env.ProgramFolder();
  parts.trays = [tray = std::move(tray), current] {
    auto fake = std::make_unique<FakeTray>(tray);
    if (current) *current = fake.get();
    return fake;
  };
  return std::make_unique<CLnmMonitorApp>(MonitorProgramParts(std::move(parts)));
}

// Runs the monitor as its program does: the start and, when the start asks for it, the event
// loop until the monitor ends it (or `limit` passes: then -99). The program's exit code.
inline int RunProgram(CLnmMonitorApp& app, const std::string& commandLine,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  if (app.InitInstance(commandLine) == 0) return app.ExitCode();
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
  watchdog.start(limit);
  const int code = QCoreApplication::exec();
  app.ExitInstance();
  return code;
}

// The context click on the icon: the menu is built and shown once the extension clients
// have sent their rows (or the monitor has waited long enough); this runs the events until
// then.
inline void ClickForMenu(FakeTray& tray, CLnmMonitorApp& app) {
  tray.Click(ITrayIcon::Click::kContext);
  PumpUntil([&] { return app.SinkWnd() == nullptr || !app.SinkWnd()->MenuPending(); },
            std::chrono::seconds(10));
}

// The monitor goes, and the windows it left to be deleted later go with it.
inline void DropMonitor(std::unique_ptr<CLnmMonitorApp>& app) {
  app.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Hands the About box to `onOpen` once, the first time it is the active modal window;
// `onOpen` must close it.
class AboutBoxWatch {
 public:
  explicit AboutBoxWatch(std::function<void(CAboutDlg* box)> onOpen) : m_onOpen(std::move(onOpen)) {
    m_poll.setInterval(10);
    QObject::connect(&m_poll, &QTimer::timeout, [this] {
      auto* box = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget());
      if (m_seen || box == nullptr) return;
      m_seen = true;
      m_poll.stop();
      m_onOpen(box);
    });
    m_poll.start();
  }
  ~AboutBoxWatch() { m_poll.stop(); }
  AboutBoxWatch(const AboutBoxWatch&) = delete;
  AboutBoxWatch& operator=(const AboutBoxWatch&) = delete;

  // The box was handed over and no modal window is open any more.
  bool Closed() const { return m_seen && QApplication::activeModalWidget() == nullptr; }

 private:
  std::function<void(CAboutDlg* box)> m_onOpen;
  QTimer m_poll;
  bool m_seen = false;
};

}  // namespace monitor_test
