#pragma once

// Folders of a test's own on disk: a plain temporary folder, and one that is also the home of
// the suite's registry and data files.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

// A fresh folder below the system's temporary folder ($TMPDIR, else /tmp), removed with all
// it holds when the object goes (its owner's rights given back first, for tests that take
// them away). Path() is empty when the folder could not be made.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "tz") {
    std::error_code failed;
    std::filesystem::path base = std::filesystem::temp_directory_path(failed);
    if (failed) base = "/tmp";
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~TempFolder() {
    if (m_path.empty()) return;
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool Made() const { return !m_path.empty(); }
  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// A temporary folder that the suite's machine and user folders (TZ_MACHINE_DIR, TZ_USER_DIR)
// point into, as <folder>/machine and <folder>/user, so that nothing a test writes reaches
// the real registry or data files; and, unless the test names its own, the namespace of its
// named objects (TZ_NAMESPACE) is the folder's name, so parallel tests do not meet.
class TempHome : public TempFolder {
 public:
  struct Options {
    bool makeFolders = true;   // false: the code under test makes them when it first writes
    bool ownNamespace = true;  // false: TZ_NAMESPACE is left to the test
  };

  explicit TempHome(const std::string& prefix = "tzhome") : TempHome(prefix, Options{}) {}
  TempHome(const std::string& prefix, Options options) : TempFolder(prefix) {
    if (options.makeFolders && Made()) {
      std::error_code ignored;
      std::filesystem::create_directories(MachineDir(), ignored);
      std::filesystem::create_directories(UserDir(), ignored);
    }
    ::setenv("TZ_MACHINE_DIR", MachineDir().c_str(), 1);
    ::setenv("TZ_USER_DIR", UserDir().c_str(), 1);
    if (options.ownNamespace) {
      ::setenv("TZ_NAMESPACE", std::filesystem::path(Path()).filename().c_str(), 1);
    }
  }

  std::string MachineDir() const { return Path() + "/machine"; }
  std::string UserDir() const { return Path() + "/user"; }
};

}  // namespace testsupport
