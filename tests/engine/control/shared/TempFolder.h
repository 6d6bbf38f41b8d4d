#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

// A fresh folder for one test, with the machine and user folders pointed into it so that
// nothing a test writes reaches the real registry or data files. Removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tzsettings-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    std::filesystem::create_directories(m_path + "/machine");
    std::filesystem::create_directories(m_path + "/user");
    ::setenv("TZ_MACHINE_DIR", (m_path + "/machine").c_str(), 1);
    ::setenv("TZ_USER_DIR", (m_path + "/user").c_str(), 1);
    ::setenv("TZ_NAMESPACE", m_path.c_str(), 1);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};
