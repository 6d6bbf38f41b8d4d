#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/settings/SettingsStore.h"
#include "engine/control/app/TzEngineApp.h"
#include "engine/control/app/TzEngineWnd.h"
#include "engine/control/settings/EngineSettings.h"
#include "engine/control/windows/TrayIcon.h"
#include "platform/core/MessageBox.h"
#include "platform/registry/Registry.h"
#include "tests/engine/control/windows/FakeTrayIcon.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

// What a case looks at inside the engine beyond what the host and the components use.
class CTzEngineApp::Inspector {
 public:
  explicit Inspector(CTzEngineApp& app) : m_app(app) {}
  CTzEngineWnd* MainWindow() const { return m_app.m_mainWindow; }
  CEngineTray& Tray() const { return m_app.m_tray; }
  CMonitorLinkKeeper& MonitorLinks() const { return m_app.m_monitorLinks; }
  CSchedulerThread* Scheduler() const { return m_app.m_scheduler.get(); }
  CIPMaskList* IPMasks() const { return m_app.m_ipMasks.get(); }
  bool IsStopped() const { return m_app.m_stopped.load(); }
  bool IsConfigLoginLocked() const { return m_app.m_loginLocked.load(); }
  std::string TrayTipText() const { return m_app.TrayTipText(); }

 private:
  CTzEngineApp& m_app;
};
inline CTzEngineApp::Inspector Inspect(CTzEngineApp& app) {
  return CTzEngineApp::Inspector(app);
}

// The engine of this test case (each case runs in its own process), made on first use;
// like the host's object it lives until the process ends. It is made with parts that ask
// the case's own: a case may put them in place any time before the engine starts.
struct TestEngine {
  // The proxy request path's components; empty, the engine runs without them.
  static ProxyPartFactory& ProxyParts() {
    static ProxyPartFactory factory;
    return factory;
  }
  // Which peers are local; empty, this computer's addresses decide.
  static std::function<bool(const std::string&)>& LocalPeerTest() {
    static std::function<bool(const std::string&)> test;
    return test;
  }
  static CTzEngineApp& App() {
    static std::unique_ptr<CTzEngineApp> app;
    if (!app) {
      CTzEngineApp::Parts parts;
      parts.proxyParts = [](CTzEngineApp& engine) -> std::unique_ptr<CProxyPart> {
        return ProxyParts() ? ProxyParts()(engine) : nullptr;
      };
      parts.localPeerTest = [](const std::string& dotted) {
        return LocalPeerTest() ? LocalPeerTest()(dotted) : App().IsLocalAddress(dotted);
      };
      app = std::make_unique<CTzEngineApp>(std::move(parts));
    }
    return *app;
  }
};

// One engine per test case (each case runs in its own process): its machine and user
// folders and its named objects are the test's own.
class EngineAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_home = std::make_unique<testsupport::TempHome>("tzapp");
    ASSERT_TRUE(m_home->Made());
    m_dir = m_home->Path();
    // The configuration server listens on any free port: engines of tests that run at the
    // same time must not compete for the default one.
    ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers,
                                       std::string(kCorvantileBaseKey) + kOrrerySetupSection, "Port", 0));
    // The proxy listens on a port free just now, never on the default one (80, which binds
    // when the suite runs as root).
    m_proxyPort = FreeProxyPort();
    ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, std::string(kCorvantileBaseKey) + kSetupSection,
                                       "Port", static_cast<uint32_t>(m_proxyPort)));
  }

  // A port on 127.0.0.1 that nothing listens on just now.
  static int32_t FreeProxyPort() { return testsupport::FreeLoopbackPort(); }

  void TearDown() override {
    // The window must go while the Qt application still exists.
    App().ShutDown();
    tz::SetMessageBoxHandler({});
    m_home.reset();
  }

  static CTzEngineApp& App() { return TestEngine::App(); }

  // Registry values below the engine's base key, as an administrator would leave them.
  static void SetDword(const std::string& section, const std::string& name, uint32_t value) {
    ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, kCorvantileBaseKey + section, name, value));
  }
  static uint32_t GetDword(const std::string& section, const std::string& name) {
    uint32_t value = 0xDEADBEEF;
    EXPECT_TRUE(tz::Registry::GetDword(tz::RegRoot::kUsers, kCorvantileBaseKey + section, name, &value))
        << section << "\\" << name;
    return value;
  }

  // The configuration login, stored as the manager would store it, then read into memory.
  static void SetLogin(const std::string& userId, const std::string& password) {
    const CSettingsStore& store = App().Settings().GetStore();
    ASSERT_TRUE(store.SetSettingString(kLoginSection, "UserID", userId));
    ASSERT_TRUE(
        store.SetSettingPassword(kLoginSection, "Password", store.GetKeyText(kLoginKeyText), password));
    App().Settings().LoadLoginSettings();
  }

  TrayIconFactory FakeTrayFactory() {
    return [this](QWidget*) -> std::unique_ptr<ITrayIcon> { return std::make_unique<FakeTrayIcon>(m_tray); };
  }

  // Library load, then the host's Initialize, with the fake tray in place.
  void StartEngine() {
    ASSERT_TRUE(App().InitInstance());
    Inspect(App()).Tray().SetFactory(FakeTrayFactory());
    ASSERT_EQ(App().Initialize(), 0);
    ASSERT_NE(Inspect(App()).MainWindow(), nullptr);
  }

  static CTzEngineWnd& Window() { return *Inspect(App()).MainWindow(); }

  // Dispatches the engine thread's events until `done` holds; false after `timeoutMs`. Like
  // the host's loop, it also frees what was handed to deleteLater from the test's own level.
  static bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    return testsupport::PumpUntil(
        done, timeoutMs, [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); });
  }

  // Runs the engine's loop on this thread, as the host does; a stuck loop fails the test
  // and is ended after `boundMs`.
  static void RunBounded(int boundMs = 10000) {
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [boundMs] {
      ADD_FAILURE() << "the engine's loop was still running after " << boundMs << " ms";
      App().PostQuitToEngineThread();
    });
    safety.start(boundMs);
    App().Run();
    safety.stop();
  }

  std::unique_ptr<testsupport::TempHome> m_home;
  std::string m_dir;        // the home's folder
  int32_t m_proxyPort = 0;  // HTTP\Setup Port of this case
  TrayLog m_tray;
};

// Answers of the tray's two questions, counted.
struct Questions {
  int warningAsked = 0;
  int passwordAsked = 0;
  bool warningAnswer = true;
  bool passwordAnswer = true;

  void InstallOn(CTzEngineWnd& window) {
    window.SetWarningQuestion([this] {
      ++warningAsked;
      return warningAnswer;
    });
    window.SetPasswordQuestion([this] {
      ++passwordAsked;
      return passwordAnswer;
    });
  }
  // For the paths that must never ask.
  static void ForbidOn(CTzEngineWnd& window) {
    window.SetWarningQuestion([] {
      ADD_FAILURE() << "the browser warning was asked";
      return true;
    });
    window.SetPasswordQuestion([] {
      ADD_FAILURE() << "the password was asked";
      return true;
    });
  }
};
