#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// A machine folder, a user folder and a namespace of the test's own, so the engines and
// tools it starts see nothing of other tests or of the real machine.
class E2eEnvironment {
 public:
  E2eEnvironment() {
    char pattern[] = "/tmp/tz-e2e-XXXXXX";
    const char* made = mkdtemp(pattern);
    m_root = made ? made : "";
    setenv("TZ_MACHINE_DIR", (m_root + "/machine").c_str(), 1);
    setenv("TZ_USER_DIR", (m_root + "/user").c_str(), 1);
    const std::string ns = "e2e" + std::to_string(getpid());
    setenv("TZ_NAMESPACE", ns.c_str(), 1);
  }
  ~E2eEnvironment() {
    std::error_code ignored;
    if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
  }
  const std::string& Root() const { return m_root; }

 private:
  std::string m_root;
};
