#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LNM/monitor/LnmMonitorApp.h"
#include "LNM/monitor/MonitorProfile.h"
#include "LNM/monitor/MonitorSinkWnd.h"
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

}  // namespace monitor_test
