/*
 * Keeps one process-wide factory behind a lock; each new wrapper asks it once for its control.
 */
#include "LNM/core/DirecPC.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& FactoryLock() {
  static std::mutex lock;
  return lock;
}

CDirecPC::Factory& InstalledFactory() {
  static CDirecPC::Factory factory;
  return factory;
}

}  // namespace

void CDirecPC::SetControlFactory(Factory factory) {
  std::lock_guard<std::mutex> lock(FactoryLock());
  InstalledFactory() = std::move(factory);
}

CDirecPC::CDirecPC() {
  Factory factory;
  {
    // Copied under the lock but called outside it, so a factory may call SetControlFactory without
    // deadlock.
    std::lock_guard<std::mutex> lock(FactoryLock());
    factory = InstalledFactory();
  }
  if (factory) m_control = factory();
}
