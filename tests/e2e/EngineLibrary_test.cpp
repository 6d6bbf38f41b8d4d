// The engine library as a host sees it: loaded by absolute path, driven through its entry
// points only.
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Module.h"
#include "platform/named/NamedMutex.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StartUpStatuses.h"

namespace {

using namespace std::chrono_literals;

// Loads the engine into the test process and calls it through function pointers looked up by
// exported name. LoadEngine supplies the module, Bind fills an Entry from it, and the tests call
// through that. The status callback carries no context argument, so RecordStatus collects into the
// static list behind Statuses(). The module outlives a single test, so a test that initializes the
// engine also shuts it down.
struct Entry {
  int (*initialize)();
  void (*run)();
  int (*shutDown)();
  int (*postShutDown)();
  int (*setStatusCallback)(void (*)(int, int, const char*));
  void (*version)(char*);
};

std::vector<std::pair<int, std::string>>& Statuses() {
  static std::vector<std::pair<int, std::string>> statuses;
  return statuses;
}

void RecordStatus(int id, int zero, const char* text) {
  EXPECT_EQ(zero, 0);
  Statuses().emplace_back(id, text);
}

// The engine stays mapped until the process ends, as in the host: its thread-local data
// must not outlive its code.
const tz::Module& LoadEngine() {
  // Only the first call loads; later calls get the same object, even if that load failed. It is
  // never deleted, so its destructor does not run at exit.
  static tz::Module* loaded = new tz::Module(tz::LoadModule(TZ_ENGINE_LIBRARY));
  return *loaded;
}

// The compiler cannot check these types against the library: each must match the exported
// function's real signature.
Entry Bind(const tz::Module& module) {
  Entry entry{};
  entry.initialize = module.Symbol<int (*)()>("CorvantileInitialize");
  entry.run = module.Symbol<void (*)()>("CorvantileRun");
  entry.shutDown = module.Symbol<int (*)()>("CorvantileShutDown");
  entry.postShutDown = module.Symbol<int (*)()>("CorvantilePostShutDown");
  entry.setStatusCallback =
      module.Symbol<int (*)(void (*)(int, int, const char*))>("CorvantileSetStatusCallback");
  entry.version = module.Symbol<void (*)(char*)>("CorvantileVersion");
  return entry;
}

TEST(EngineLibrary, LoadIsRefusedWhileAnotherProcessHoldsTheRunMutex) {
  E2eEnvironment env;
  {
    ChildProcess holder({TZ_NAMED_HOLDER, "mutex", "CorvantileEngineApp"});
    // Waiting for "ready" ensures the other process holds the mutex before the load is tried; the
    // block's end then destroys the holder.
    ASSERT_TRUE(holder.WaitForLine("ready", 20s));
    std::string error;
    tz::Module refused = tz::LoadModule(TZ_ENGINE_LIBRARY, &error);
    EXPECT_FALSE(refused);
  }
  // With the holder gone (killed), the engine loads.
  EXPECT_TRUE(LoadEngine());
}

TEST(EngineLibrary, StartsInOrderAndShutsDownOnce) {
  E2eEnvironment env;
  const tz::Module& module = LoadEngine();
  ASSERT_TRUE(module);
  const Entry engine = Bind(module);
  ASSERT_TRUE(engine.initialize && engine.run && engine.shutDown && engine.setStatusCallback &&
              engine.version);

  char version[64] = {};
  engine.version(version);
  EXPECT_STREQ(version, "2.0.1.0");

  EXPECT_EQ(engine.shutDown(), 0) << "shut down before start-up";
  // Registered before initialize, or the start-up statuses would be missed.
  engine.setStatusCallback(&RecordStatus);
  EXPECT_EQ(engine.initialize(), 0);
  EXPECT_TRUE(tz::NamedMutex::Exists("CorvantileEngineApp"));

  // Compared before shutDown, so the list holds start-up statuses alone, in order of arrival.
  EXPECT_EQ(Statuses(), kStartUpStatuses);

  EXPECT_EQ(engine.shutDown(), 1);
  EXPECT_FALSE(tz::NamedMutex::Exists("CorvantileEngineApp"));
  EXPECT_EQ(engine.shutDown(), 0) << "a second shut-down";
}

TEST(EngineLibrary, PostShutDownFromAnotherThreadEndsRun) {
  E2eEnvironment env;
  const tz::Module& module = LoadEngine();
  ASSERT_TRUE(module);
  const Entry engine = Bind(module);
  ASSERT_EQ(engine.initialize(), 0);

  // If Run never returned the test would hang: end the process instead.
  std::atomic<bool> returned{false};
  std::thread watchdog([&returned] {
    // Allows 300 x 100 ms = 30 s. The main thread would still be blocked in run, so _Exit ends the
    // process without unwinding it.
    for (int i = 0; i < 300 && !returned.load(); ++i) std::this_thread::sleep_for(100ms);
    if (!returned.load()) {
      std::fprintf(stderr, "CorvantileRun did not return after PostShutDown\n");
      std::_Exit(3);
    }
  });
  std::thread poster([&engine] {
    // The delay gives the main thread time to enter run first.
    std::this_thread::sleep_for(300ms);
    EXPECT_NE(engine.postShutDown(), 0);
  });
  engine.run();
  // Set before the joins: the watchdog ends early only once it sees this flag.
  returned.store(true);
  poster.join();
  watchdog.join();
  EXPECT_EQ(engine.shutDown(), 1);
}

}  // namespace
