#pragma once

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TzOrrery/frame/MainFrame.h"
#include "TzOrrery/frame/TzOrreryApp.h"
#include "TzOrrery/frame/TzOrreryTreeView.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "TzOrrery/session/TzShellSeams.h"
#include "tests/TzOrrery/OrreryTestSupport.h"
#include "tests/support/LayoutCheck.h"

namespace shell_test {

using namespace orrery_test;

// Runs `onModal` from inside the loop of every modal window that opens (a dialog's exec
// blocks the test's own pumping until it ends, so the test acts from within it).
class ModalDriver {
 public:
  explicit ModalDriver(std::function<void(QWidget*)> onModal) : m_onModal(std::move(onModal)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || modal == m_last) return;
      m_last = modal;
      ++count;
      m_onModal(modal);
    });
    m_timer.start(5);
  }
  int count = 0;

 private:
  QTimer m_timer;
  QPointer<QWidget> m_last;
  std::function<void(QWidget*)> m_onModal;
};

// Saves a window as a PNG file in the build tree's render folder; returns the path.
inline std::string SavePicture(QWidget& widget, const std::string& name) {
  QDir().mkpath(QStringLiteral(TZ_RENDER_DIR));
  const QString path = QStringLiteral(TZ_RENDER_DIR "/%1.png").arg(QString::fromStdString(name));
  widget.grab().save(path);
  // What the picture shows must be whole: nothing cut, overlapping or crushed.
  EXPECT_TRUE(tz::test::LayoutIsClean(&widget)) << name;
  EXPECT_TRUE(tz::test::TabOrderIsClean(&widget)) << name;
  return path.toStdString();
}

// The manager's application with scratch hives and a namespace of its own, its seams
// recorded. Start runs the program's start-up; the window then runs in the test's process.
class ShellFixture : public testing::Test {
 protected:
  ShellFixture() {
    static std::atomic<int> counter{0};
    const std::string ns = "shell" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    setenv("TZ_NAMESPACE", ns.c_str(), 1);
    orrery_strings::RegisterManagerStrings();
    CTzShellSeams::SetOpenUrl([this](const std::string& url) {
      openedUrls.push_back(url);
      return true;
    });
    CTzShellSeams::SetHelp([this](uint32_t id) { helpIds.push_back(id); });
    app = std::make_unique<CTzOrreryApp>();
  }
  ~ShellFixture() override {
    if (app) app->ExitInstance();
    app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CTzShellSeams::SetOpenUrl(nullptr);
    CTzShellSeams::SetHelp(nullptr);
  }
  void Start(const std::string& commandLine = "") { ASSERT_TRUE(app->InitInstance(commandLine)); }
  CMainFrame& Frame() { return *app->GetMainFrame(); }
  CTzOrreryTreeView& Tree() { return *Frame().GetTreeView(); }
  std::string Caption() { return Frame().windowTitle().toStdString(); }

  ScratchHive hive;
  BoxRecorder boxes;
  std::vector<std::string> openedUrls;
  std::vector<uint32_t> helpIds;
  std::unique_ptr<CTzOrreryApp> app;
};

}  // namespace shell_test
