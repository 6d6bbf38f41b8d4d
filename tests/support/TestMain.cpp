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
#else
#include <QCoreApplication>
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
  return RUN_ALL_TESTS();
}
