#pragma once

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TzOrrery/frame/MainFrame.h"
#include "TzOrrery/frame/TzOrreryApp.h"
#include "TzOrrery/frame/TzOrreryTreeView.h"
#include "TzOrrery/pages/TzOrreryView.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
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

// Bounds a test that answers the windows it opens itself: the modal windows still open after
// `bound` are rejected and the test fails, so that a window that blocks its caller ends the
// test instead of hanging it.
class ModalWatchdog {
 public:
  explicit ModalWatchdog(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [] {
      for (int i = 0; i < 10; ++i) {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        ADD_FAILURE() << "a modal window was left open";
        dialog->reject();
      }
    });
    m_timer.start(bound);
  }

 private:
  QTimer m_timer;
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

// The texts of the first popup that opens while `open` runs; the popup is closed at once.
// The default item is marked with a leading '*'.
inline std::vector<std::string> MenuTexts(const std::function<void()>& open) {
  std::vector<std::string> texts;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr || !texts.empty()) return;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) continue;
      texts.push_back((menu->defaultAction() == action ? "*" : "") + action->text().toStdString());
    }
    menu->close();
  });
  timer.start(5);
  open();
  return texts;
}

// A page's test over a session of the manager's own, connected to and logged in by a
// scripted engine; scratch hives and a namespace of its own (its name begins with
// `namespacePrefix`). The page the test opens goes first at the end, then the session.
class SessionPageFixture : public testing::Test {
 protected:
  explicit SessionPageFixture(const std::string& namespacePrefix) : hints(app.Document(), current) {
    static std::atomic<int> counter{0};
    const std::string ns = namespacePrefix + std::to_string(getpid()) + "_" + std::to_string(counter++);
    setenv("TZ_NAMESPACE", ns.c_str(), 1);
    orrery_strings::RegisterManagerStrings();
    SaveEngine(app, peer.Port());
    AnswerLogins(peer);
    session = std::make_unique<CTzMachine>(app, std::string("127.0.0.1"), std::string("127.0.0.1"));
    current = session.get();
    EXPECT_EQ(ConnectAndWait(*session), 0);
  }
  ~SessionPageFixture() override {
    delete page;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    current = nullptr;
    session.reset();
  }
  CTzMachineItem& Node(int32_t type, uint32_t captionId = 0) {
    for (size_t i = 0; i < session->GetTopNodeCount(); ++i) {
      if (CTzMachineItem* found = FindNode(*session->GetTopNode(i), type, captionId)) return *found;
    }
    throw std::runtime_error("no such node");
  }

  ScratchHive hive;
  BoxRecorder boxes;
  ScriptedPeer peer;
  CTzOrreryApp app;
  CTzMachine* current = nullptr;
  HintRecorder hints;
  std::unique_ptr<CTzMachine> session;
  QPointer<CTzOrreryView> page;
};

}  // namespace shell_test
