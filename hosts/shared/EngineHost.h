#pragma once

#include "hosts/shared/HostSharedScope.h"

#include <QApplication>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "hosts/shared/EngineLibrary.h"
#include "hosts/shared/HostSignals.h"

// How a windowed engine host starts, in this order: SIGINT and SIGTERM post the engine's
// shut-down (Run's loop then ends, or never starts, and the host calls ShutDown), then the
// application the engine's windows live in, then the engine library. One per process.
// All of it lives in this header: it makes a widgets application, so it builds only into
// the windowed hosts, which link Widgets; the service host, which has none, links this
// library without them.
class EngineHost {
 public:
  using PostShutDown = int32_t (*)();

  // The signal handling comes before the application, so that every thread it starts
  // inherits the blocked mask.
  EngineHost(int& argc, char** argv) {
    HostSignals::Install([](int) {
      if (auto post = s_postShutDown.load()) post();
    });
    m_app = std::make_unique<QApplication>(argc, argv);
    m_app->setQuitOnLastWindowClosed(false);
  }

  // The library (EngineLibrary::Load), or null once "<program>: <why>" is on standard error.
  const tz::Module* Load(const std::string& path, const char* program, const EngineLoadTexts& texts) const {
    std::string reason;
    const tz::Module* module = EngineLibrary::Load(path, texts, &reason);
    if (!module) std::fprintf(stderr, "%s: %s\n", program, reason.c_str());
    return module;
  }

  // What a signal calls from now on: the engine's bound PostShutDown, null while there is
  // none to call (before the engine runs and once it has ended).
  void SetPostShutDown(PostShutDown post) { s_postShutDown.store(post); }

 private:
  // Read by the signal thread, which outlives this object.
  static inline std::atomic<PostShutDown> s_postShutDown{nullptr};
  std::unique_ptr<QApplication> m_app;
};
