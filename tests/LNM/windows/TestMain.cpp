/*
 * Runs the window tests in one Qt application and one engine; the scratch folder and namespace are
 * set before InitInstance(), and if that fails the program ends with 2 and no test runs.
 */
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "LNM/LnmEngineApp.h"

int main(int argc, char** argv) {
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  // The engine loads once per process: its name and its range file stay for every test.
  std::string pattern = (std::filesystem::temp_directory_path() / "tzlnmwin.XXXXXX").string();
  const std::string root = mkdtemp(pattern.data()) ? pattern : std::string();
  setenv("TZ_MACHINE_DIR", root.c_str(), 1);
  setenv("TZ_NAMESPACE", ("lnmwin" + std::to_string(getpid())).c_str(), 1);
  if (!CLnmEngineApp::Instance().InitInstance()) return 2;
  const int result = RUN_ALL_TESTS();
  // With the error code a failed clean-up cannot throw and hide the tests' result.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return result;
}
