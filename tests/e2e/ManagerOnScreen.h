#pragma once

// The TzManager program on an X screen of the test's own against the real engine host, and a
// person at that screen: the engine as a child process, a second manager on a plain socket
// that reads back what the engine keeps, the manager started as a user starts it, and
// pictures of its windows in the build tree's render folder.

// Qt's headers come before X11's, whose macros (KeyPress, FocusIn, None) take Qt's names.
#include <QImage>

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TzOrrery/session/ManagerSettings.h"
#include "common/settings/SettingsStore.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/e2e/ManagerStart.h"
#include "tests/e2e/PlainManager.h"
#include "tests/e2e/XDesk.h"
#include "tests/e2e/XScreen.h"
#include "tests/support/ChildProcess.h"

class ManagerOnScreen : public testing::Test {
 protected:
  static constexpr char kAccepting[] = "status 138: Accepting Connections";
  static constexpr char kBoxTitle[] = "Corvantile Manager";

  // A main window's title once it is connected to this machine's engine.
  static bool Connected(const std::string& title) { return title.find("127.0.0.1") != std::string::npos; }

  void SetUp() override {
    if (!XScreen::Available()) GTEST_SKIP() << "no X server to show windows on (the scripts install xvfb)";
    screen = std::make_unique<XScreen>();
    ASSERT_TRUE(screen->Ready());
    desk = std::make_unique<XDesk>(*screen);
    ASSERT_TRUE(desk->Ready());
  }
  void TearDown() override {
    EndManager();
    if (host) {
      host->Signal(SIGTERM);
      host->WaitForExit(std::chrono::seconds(30));
    }
  }

  // The engine, with a login of its own when `userId` is given; the second manager logs in.
  void StartEngine(const std::string& userId = "", const std::string& password = "") {
    if (!userId.empty()) {
      const CSettingsStore engine(kCorvantileBaseKey);
      engine.SetSettingString("Login", "UserID", userId);
      engine.SetSettingPassword("Login", "Password", engine.GetKeyText(kLoginKeyText), password);
    }
    host = std::make_unique<ChildProcess>(std::vector<std::string>{TZ_HOST_PROGRAM});
    ASSERT_TRUE(host->WaitForLine(kAccepting, std::chrono::seconds(60))) << "the engine did not start";
    other = std::make_unique<PlainManager>(env.ConfigPort());
    ASSERT_TRUE(other->LogIn(userId, password));
  }
  // The engine saved as the manager's only server, with the login it remembers for it, and
  // the page of `type` (and `sub`, a site list's caption) the one it comes back to.
  void SaveEngine(int32_t type, int32_t sub = 0, const std::string& userId = "",
                  const std::string& password = "") {
    const CManagerSettings settings;
    manager_start::SaveOnlyServer(settings, env.ConfigPort(), userId, password);
    settings.SetLastSelected(type, sub);
  }
  // The manager started on this screen; once a main window whose title `wanted` takes is shown.
  void RunManager(const std::function<bool(const std::string&)>& wanted) {
    manager = std::make_unique<ChildProcess>(
        std::vector<std::string>{TZ_MANAGER_PROGRAM}, [] { return true; }, screen->ProgramEnvironment());
    main = desk->WaitUntilShown(wanted, std::chrono::seconds(60));
    ASSERT_NE(main, 0u) << "no main window";
  }
  // The manager's window closed as a user closes it; whether the program ended then (it is
  // killed otherwise). True when none runs.
  bool EndManager() {
    if (!manager) return true;
    if (main != 0 && desk->IsShown(main)) screen->Close(main);
    const bool ended = manager->WaitForExit(std::chrono::seconds(30)).has_value();
    if (!ended) {
      manager->Signal(SIGKILL);
      manager->WaitForExit(std::chrono::seconds(10));
    }
    manager.reset();
    main = 0;
    return ended;
  }

  // The window as it shows once drawn, into the render folder: `before` is the screen before
  // it came, when it is new; otherwise it is taken once two looks a tenth of a second apart are
  // the same, after the program has drawn the keys typed before.
  void SavePicture(Window window, const std::string& name, const QImage& before = QImage()) {
    const QImage picture =
        before.isNull() ? desk->LookSettled(window, std::chrono::milliseconds(100), std::chrono::seconds(5))
                        : desk->LookPainted(window, before);
    EXPECT_TRUE(XDesk::Save(picture, TZ_RENDER_DIR, name)) << name;
  }

  E2eEnvironment env;
  std::unique_ptr<XScreen> screen;
  std::unique_ptr<XDesk> desk;
  std::unique_ptr<ChildProcess> host;
  std::unique_ptr<PlainManager> other;
  std::unique_ptr<ChildProcess> manager;
  Window main = 0;
};
