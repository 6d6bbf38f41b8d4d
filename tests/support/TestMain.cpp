// The one main of every suite whose code needs a Qt application on the test's thread: the
// sockets, timers and windows under test post to that thread's event loop, which the waits
// of tests/support/Wait.h run. Built twice: with TZ_TEST_MAIN_WIDGETS the application is a
// QApplication, as the hosts make it (on the offscreen platform unless another is set, and
// not quitting when its last window closes); without, a QCoreApplication. What a suite
// needs beyond that (a string table, an engine loaded once) it adds as a gtest environment,
// see SuiteSetUp.h.
#include <gtest/gtest.h>

#ifdef TZ_TEST_MAIN_WIDGETS
#include <QApplication>

#include <memory>

#include "tests/support/ModalWatchdog.h"
#else
#include <QCoreApplication>
#endif

#ifdef TZ_TEST_MAIN_WIDGETS
namespace {

// No step of a test keeps a window modal for half a minute: one that does has lost the
// step it waits for, and is closed so that the test fails where it stalled, well inside
// ctest's bound.
constexpr std::chrono::seconds kModalBound{30};

class WatchEveryTest : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    m_watchdog = std::make_unique<testsupport::ModalWatchdog>(kModalBound);
  }
  void OnTestEnd(const testing::TestInfo&) override { m_watchdog.reset(); }

 private:
  std::unique_ptr<testsupport::ModalWatchdog> m_watchdog;
};

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef TZ_TEST_MAIN_WIDGETS
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
#else
  QCoreApplication app(argc, argv);
#endif
  testing::InitGoogleTest(&argc, argv);
#ifdef TZ_TEST_MAIN_WIDGETS
  testing::UnitTest::GetInstance()->listeners().Append(new WatchEveryTest);
#endif
  return RUN_ALL_TESTS();
}
