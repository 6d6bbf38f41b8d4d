#include <stdlib.h>

#include <QApplication>

#include <gtest/gtest.h>

// The monitor runs on one user-interface thread with a Qt event loop, its windows on the
// offscreen platform.
int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
