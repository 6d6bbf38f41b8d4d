// The link engine library's entry points: the only symbols it exports.
#include <cstdint>
#include <cstring>
#include <string>

#include "LNM/LnmEngineApp.h"
#include "common/records/VersionText.h"

#define LNM_EXPORT extern "C" __attribute__((visibility("default")))

// Run by the loader before the library may be used: a second engine on the machine is
// refused here.
LNM_EXPORT int TzModuleAttach() {
  return CLnmEngineApp::Instance().InitInstance() ? 1 : 0;
}

LNM_EXPORT int32_t LNMInitialize() {
  return CLnmEngineApp::Instance().Initialize();
}

LNM_EXPORT int32_t LNMShutDown() {
  return CLnmEngineApp::Instance().ShutDown();
}

LNM_EXPORT int32_t LNMPostShutDown() {
  return CLnmEngineApp::Instance().PostShutDown();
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
  CLnmEngineApp::Instance().Run();
}

LNM_EXPORT void LNMStartedAsService() {
  CLnmEngineApp::Instance().StartedAsService();
}
