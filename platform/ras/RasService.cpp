/*
 * Hands out one shared service per script path, building it from the file on the first open; the
 * lock is held throughout, so two first openers cannot build two.
 */
#include "platform/ras/RasService.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/ras/RasScript.h"
#include "platform/ras/ScriptedRas.h"
#include "platform/registry/Paths.h"

namespace tz {

std::string RasScriptPath() {
  return MachineDir() + "/" + kRasScriptFileName;
}

std::shared_ptr<RasService> OpenRasService(std::string* error) {
  static std::mutex lock;
  // Weak pointers, so the map keeps no service alive: after the last holder lets go, the next open
  // reads the file afresh.
  static std::map<std::string, std::weak_ptr<ScriptedRas>> open;

  const std::string path = RasScriptPath();
  std::lock_guard<std::mutex> guard(lock);
  if (std::shared_ptr<ScriptedRas> service = open[path].lock()) return service;

  struct stat st {};
  // Tells a missing file from one that is there but unusable, which gets the cannot-start text.
  if (::stat(path.c_str(), &st) != 0) {
    if (error != nullptr) *error = "no dial-up service: " + path + " does not exist";
    return nullptr;
  }
  RasScript script;
  std::string text;
  std::string why;
  if (!ReadRasScriptText(path, &text, &why) || !ParseRasScriptFile(path, text, &script, &why)) {
    if (error != nullptr) *error = kRasCannotStartText + why;
    return nullptr;
  }
  auto service = std::make_shared<ScriptedRas>(std::move(script), path, std::move(text));
  open[path] = service;
  return service;
}

}  // namespace tz
