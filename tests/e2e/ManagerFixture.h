#pragma once

// The manager's application in the test's process against the real engine host: scratch
// folders, ports and a namespace of the test's own, the engine as a child process, the
// manager connected to it through its saved servers, and a second manager on a plain socket
// that reads back what the engine keeps.

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TzOrrery/frame/MainFrame.h"
#include "TzOrrery/frame/TzOrreryApp.h"
#include "TzOrrery/frame/TzOrreryTreeView.h"
#include "TzOrrery/session/ManagerSettings.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "tests/TzOrrery/ShellTestSupport.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/e2e/PlainManager.h"
#include "tests/support/ChildProcess.h"

namespace manager_e2e {

using namespace std::chrono_literals;
using namespace shell_test;

inline constexpr char kAccepting[] = "status 138: Accepting Connections";

class ManagerFixture : public testing::Test {
 protected:
  ManagerFixture() {
    orrery_strings::RegisterManagerStrings();
    app = std::make_unique<CTzOrreryApp>();
  }
  ~ManagerFixture() override { EndManager(); }

  // The manager's application ends while the Qt application still runs, and what it handed
  // to deleteLater goes with it. Once only; a fixture that must undo more after it calls it
  // first in its own destructor.
  void EndManager() {
    if (app) app->ExitInstance();
    app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The engine host, once its configuration server accepts.
  virtual void StartEngine() {
    host = std::make_unique<ChildProcess>(std::vector<std::string>{TZ_HOST_PROGRAM});
    ASSERT_TRUE(host->WaitForLine(kAccepting, 60s)) << "the engine did not start";
  }
  // The second manager, logged in.
  void LogInOther() {
    other = std::make_unique<PlainManager>(env.ConfigPort());
    ASSERT_TRUE(other->LogIn());
  }
  // The engine (started first unless it runs) as the manager's only saved server, the
  // manager started with `commandLine` and connected, its tree filled; then the second
  // manager, unless it came with the engine.
  void Connect(const std::string& commandLine = "") {
    if (!host) {
      ASSERT_NO_FATAL_FAILURE(StartEngine());
    }
    SavedServers servers;
    servers.names = {"127.0.0.1"};
    servers.ports = {static_cast<int32_t>(env.ConfigPort())};
    servers.userIds = {""};
    servers.passwords = {""};
    app->Settings().WriteServers(servers);
    app->Settings().SetLastSelected(kNodeTzmonitor, 0);
    ASSERT_TRUE(app->InitInstance(commandLine));
    ASSERT_TRUE(PumpUntil(
        [&] { return Tree().IsConnected() && !Tree().IsPopulating() && Tree().topLevelItemCount() > 0; },
        30s));
    if (!other) {
      ASSERT_NO_FATAL_FAILURE(LogInOther());
    }
  }

  CMainFrame& Frame() { return *app->GetMainFrame(); }
  CTzOrreryTreeView& Tree() { return *Frame().GetTreeView(); }
  CTzMachineItem& Node(int32_t type, uint32_t captionId = 0) {
    CTzMachine& session = *Tree().GetSession();
    for (size_t i = 0; i < session.GetTopNodeCount(); ++i) {
      if (CTzMachineItem* found = FindNode(*session.GetTopNode(i), type, captionId)) return *found;
    }
    throw std::runtime_error("no such node");
  }
  // The page the main frame shows once `node` is selected, as a `Page`.
  template <class Page>
  Page* Select(CTzMachineItem& node) {
    Tree().setCurrentItem(Tree().ItemOf(&node));
    return dynamic_cast<Page*>(Frame().GetPage());
  }
  template <class Page>
  Page* Select(int32_t type) {
    return Select<Page>(Node(type));
  }

  E2eEnvironment env;
  BoxRecorder boxes;
  std::unique_ptr<ChildProcess> host;
  std::unique_ptr<CTzOrreryApp> app;
  std::unique_ptr<PlainManager> other;
};

}  // namespace manager_e2e
