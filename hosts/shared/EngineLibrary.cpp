#include "hosts/shared/EngineLibrary.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

// Never destroyed, so that what it holds stays mapped, and reachable, until the process ends.
std::vector<tz::Module*>& Kept() {
  static auto* kept = new std::vector<tz::Module*>;
  return *kept;
}
std::mutex g_keptLock;

}  // namespace

const tz::Module* EngineLibrary::Load(const std::string& path, const EngineLoadTexts& texts,
                                      std::string* reason) {
  std::string error;
  bool refused = false;
  tz::Module module = tz::LoadModule(path, &error, &refused);
  if (!module) {
    *reason = refused ? std::string(texts.refused) : texts.cannotLoad + error;
    return nullptr;
  }
  const std::lock_guard<std::mutex> lock(g_keptLock);
  Kept().push_back(new tz::Module(std::move(module)));
  return Kept().back();
}
