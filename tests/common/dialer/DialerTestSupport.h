#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/ras/RasService.h"
#include "platform/ras/ScriptedRas.h"
#include "platform/registry/Paths.h"
#include "tests/platform/registry/RegistryTestDirs.h"

namespace dialer_test {

using namespace std::chrono_literals;

// The engine's tick, under the test's control. It stands still unless advanced, or runs
// fifty times faster than real time while RunFast is on (a new connection's five seconds
// of settling then pass in a tenth of a second).
class FakeTick {
 public:
  FakeTick() {
    tz::SetTickSource([this] { return m_now.load(); });
  }
  ~FakeTick() {
    RunFast(false);
    tz::SetTickSource(nullptr);
  }
  FakeTick(const FakeTick&) = delete;
  FakeTick& operator=(const FakeTick&) = delete;

  void Advance(uint32_t ms) { m_now += ms; }
  void RunFast(bool on) {
    if (on == m_runner.joinable()) return;
    if (on) {
      m_running = true;
      m_runner = std::thread([this] {
        while (m_running) {
          std::this_thread::sleep_for(1ms);
          m_now += 50;
        }
      });
    } else {
      m_running = false;
      m_runner.join();
    }
  }

 private:
  std::atomic<uint32_t> m_now{4294000000u};  // wraps within the first quarter hour
  std::atomic<bool> m_running{false};
  std::thread m_runner;
};

// A temporary machine folder with a dial-up script in it.
class ScriptDirs : public RegistryTestDirs {
 public:
  explicit ScriptDirs(const std::string& script = std::string()) {
    std::filesystem::create_directories(MachineDir());
    if (!script.empty()) Write(script);
  }
  void Write(const std::string& script) { std::ofstream(tz::RasScriptPath()) << script; }
};

// The machine's scripted dial-up service, opened beside the dialer's (they share one).
inline std::shared_ptr<tz::ScriptedRas> OpenScripted() {
  return std::dynamic_pointer_cast<tz::ScriptedRas>(tz::OpenRasService());
}

// Polls `done` for at most `timeoutMs`; a safety bound, not a timing check.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The states of the service's connections of one entry.
inline bool HasConnection(tz::RasService& ras, const std::string& entry, uint32_t state) {
  std::vector<tz::RasConnection> connections;
  ras.EnumConnections(&connections);
  for (const tz::RasConnection& connection : connections) {
    tz::RasConnectStatus status;
    if (connection.entryName == entry && ras.GetConnectStatus(connection.handle, &status) == 0 &&
        status.state == state)
      return true;
  }
  return false;
}

inline size_t ConnectionCount(tz::RasService& ras) {
  std::vector<tz::RasConnection> connections;
  ras.EnumConnections(&connections);
  return connections.size();
}

}  // namespace dialer_test
