// The engine library's entry points: the only symbols it exports.
#include <cstring>

#include "common/records/VersionText.h"
#include "engine/control/Corvantile.h"
#include "engine/control/app/TzEngineApp.h"
#include "engine/proxy/binding/EngineProxyPart.h"

namespace {

// The library's one application object, made on the first call of an entry point, with the
// engine's own proxy request path; it lives until the library is unloaded.
CTzEngineApp& EngineApp() {
  static CTzEngineApp app([] {
    CTzEngineApp::Parts parts;
    parts.proxyParts = &CEngineProxyPart::Create;
    return parts;
  }());
  return app;
}

}  // namespace

// Run by the loader before the library may be used: a second engine on the machine is
// refused here.
CORVANTILE_EXPORT int TzModuleAttach() {
  return EngineApp().InitInstance() ? 1 : 0;
}

CORVANTILE_EXPORT int32_t CorvantileInitialize() {
  return EngineApp().Initialize();
}

CORVANTILE_EXPORT void CorvantileStartedAsService() {
  EngineApp().StartedAsService();
}

CORVANTILE_EXPORT void CorvantileRun() {
  EngineApp().Run();
}

CORVANTILE_EXPORT int32_t CorvantileShutDown() {
  return EngineApp().ShutDown();
}

CORVANTILE_EXPORT int32_t CorvantilePostShutDown() {
  return EngineApp().PostShutDown();
}

CORVANTILE_EXPORT int32_t CorvantileSetErrorCallback(CorvantileErrorCallback callback) {
  EngineApp().SetErrorCallback(callback);
  return 0;
}

CORVANTILE_EXPORT int32_t CorvantileSetStatusCallback(CorvantileStatusCallback callback) {
  EngineApp().SetStatusCallback(callback);
  return 0;
}

// The caller's buffer has no size: the text is four dotted numbers, so it never passes the
// 32 bytes that any caller of the version entry point gives.
CORVANTILE_EXPORT void CorvantileVersion(char* buffer) {
  if (!buffer) return;
  const std::string text = GetVersionText();
  const size_t n = std::min<size_t>(text.size(), 31);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

CORVANTILE_EXPORT int32_t CorvantileProxySockets(int32_t, int32_t) {
  return 0;
}
