#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

#include "platform/registry/Registry.h"

// A machine folder, a user folder and a namespace of the test's own, so the engines and
// tools it starts see nothing of other tests or of the real machine.
class E2eEnvironment {
 public:
  E2eEnvironment() : m_home("tz-e2e", {false, false}) {
    const std::string ns = "e2e" + std::to_string(getpid());
    setenv("TZ_NAMESPACE", ns.c_str(), 1);
    // The engine's proxy and configuration ports are free ones, never the defaults (80 and
    // 913, which bind when the suite runs as root and would collide between tests).
    m_proxyPort = FreePort();
    m_configPort = FreePort();
    tz::Registry::SetDword(tz::RegRoot::kUsers, std::string(kBaseKey) + "HTTP\\Setup", "Port", m_proxyPort);
    tz::Registry::SetDword(tz::RegRoot::kUsers, std::string(kBaseKey) + "Orrery\\Setup", "Port",
                           m_configPort);
  }
  const std::string& Root() const { return m_home.Path(); }
  unsigned ProxyPort() const { return m_proxyPort; }
  unsigned ConfigPort() const { return m_configPort; }

  // A port on 127.0.0.1 that nothing listens on just now.
  static unsigned FreePort() { return static_cast<unsigned>(testsupport::FreeLoopbackPort()); }

 private:
  static constexpr char kBaseKey[] = ".DEFAULT\\Software\\Brambleworks\\Corvantile\\";
  testsupport::TempHome m_home;
  unsigned m_proxyPort = 0;
  unsigned m_configPort = 0;
};
