#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/support/TempFolder.h"

// A temporary folder for one test, removed afterwards, with the machine and user folders
// of the suite pointed into it.
class RegistryTestDirs {
 public:
  RegistryTestDirs() : m_root("tzreg") { PointAt("run0"); }
  ~RegistryTestDirs() {
    unsetenv("TZ_MACHINE_DIR");
    unsetenv("TZ_USER_DIR");
  }
  RegistryTestDirs(const RegistryTestDirs&) = delete;
  RegistryTestDirs& operator=(const RegistryTestDirs&) = delete;

  const std::string& Root() const { return m_root.Path(); }
  std::string MachineDir() const { return Root() + "/" + m_run + "/machine"; }
  std::string UserDir() const { return Root() + "/" + m_run + "/user"; }

  // Copies both hives into fresh folders and points the suite there, so the next reads
  // parse the files from disk instead of finding them already in memory.
  void Reopen() {
    std::string oldMachine = MachineDir();
    std::string oldUser = UserDir();
    PointAt("run" + std::to_string(++m_runs));
    std::filesystem::create_directories(MachineDir());
    std::filesystem::create_directories(UserDir());
    std::error_code ignored;
    std::filesystem::copy_file(oldMachine + "/machine.hive", MachineDir() + "/machine.hive", ignored);
    std::filesystem::copy_file(oldUser + "/user.hive", UserDir() + "/user.hive", ignored);
  }

 private:
  void PointAt(const std::string& run) {
    m_run = run;
    setenv("TZ_MACHINE_DIR", MachineDir().c_str(), 1);
    setenv("TZ_USER_DIR", UserDir().c_str(), 1);
  }

  testsupport::TempFolder m_root;
  std::string m_run;
  int m_runs = 0;
};
