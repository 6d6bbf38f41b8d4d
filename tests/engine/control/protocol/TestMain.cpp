#include <QApplication>

#include <gtest/gtest.h>

// The host makes the Qt application before it starts the engine; without a display the
// engine runs on the offscreen platform, and so do these tests.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
