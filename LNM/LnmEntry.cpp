// The link engine library's entry points: the only symbols it exports.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "LNM/core/LnmEngineApp.h"
#include "LNM/windows/LnmWindows.h"
#include "common/desktop/DesktopMessageBox.h"
#include "common/records/VersionText.h"
#include "platform/core/MessageBox.h"

#define LNM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library keeps a message-box seam of its own, apart from its host's. A host with windows
// on a screen gets the engine's boxes on that screen; a host without widgets (the service
// host) or without a screen keeps them on standard error, where nothing waits for a click.
void ShowBoxesOnTheDesktop() {
  if (IsOnAScreen()) InstallDesktopMessageBoxes();
}

// The library's one application object, made on the first call of an entry point, with the
// windows of LNM/windows; never destroyed (CLnmEngineApp says why).
CLnmEngineApp& EngineApp() {
  static CLnmEngineApp* app = [] {
    CLnmEngineApp::Parts parts;
    parts.windows = std::make_unique<CLnmWindows>();
    return new CLnmEngineApp(std::move(parts));
  }();
  return *app;
}

}  // namespace

// Run by the loader before the library may be used: a second engine on the machine is
// refused here.
LNM_EXPORT int TzModuleAttach() {
  return EngineApp().InitInstance() ? 1 : 0;
}

LNM_EXPORT int32_t LNMInitialize() {
  // Before the components: a port that cannot be listened on is told while they are made.
  ShowBoxesOnTheDesktop();
  return EngineApp().Initialize();
}

LNM_EXPORT int32_t LNMShutDown() {
  return EngineApp().ShutDown();
}

LNM_EXPORT int32_t LNMPostShutDown() {
  return EngineApp().PostShutDown();
}

// The caller's buffer has no size: the text is four dotted numbers, so it never passes the
// 32 bytes that any caller of the version entry point gives.
LNM_EXPORT void LNMVersion(char* buffer) {
  if (!buffer) return;
  const std::string text = GetVersionText();
  const size_t n = std::min<size_t>(text.size(), 31);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

LNM_EXPORT void LNMRun() {
  EngineApp().Run();
}

LNM_EXPORT void LNMStartedAsService() {
  EngineApp().StartedAsService();
}
