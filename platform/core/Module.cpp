/*
 * Loads shared libraries through dlopen and hands them out as objects that own the handle.
 * LoadModule checks the path, opens the library and asks its attach hook, and only then returns
 * the Module; Address looks symbols up in it until Close or the destructor unloads it. Addresses
 * taken from a Module are valid only while it stays loaded.
 */
#include "platform/core/Module.h"

#include <dlfcn.h>
#include <link.h>

#include <utility>

namespace tz {
namespace {

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

std::string LoaderError(const char* fallback) {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string(fallback);
}

// dlsym also searches the library's dependencies; only a hook of the library itself counts.
ModuleAttachHook OwnAttachHook(void* handle) {
  dlerror();
  void* address = dlsym(handle, kModuleAttachHook);
  if (address == nullptr) return nullptr;
  link_map* map = nullptr;
  Dl_info info{};
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
  if (dladdr(address, &info) == 0) return nullptr;
  // Compares the load base of the object that holds the symbol with that of this library. A hook
  // found in a dependency has another base and counts as no hook.
  if (reinterpret_cast<ElfW(Addr)>(info.dli_fbase) != map->l_addr) return nullptr;
  return reinterpret_cast<ModuleAttachHook>(address);
}

}  // namespace

Module::~Module() {
  Close();
}

// Leaves the source with a null handle, so its destructor does not close the library a second
// time.
Module::Module(Module&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_path(std::move(other.m_path)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    Close();
    m_handle = std::exchange(other.m_handle, nullptr);
    m_path = std::move(other.m_path);
  }
  return *this;
}

void* Module::Address(const char* name, std::string* error) const {
  if (m_handle == nullptr || name == nullptr) {
    SetError(error, "no module loaded");
    return nullptr;
  }
  // Clears an older error, so that the text read below belongs to this lookup.
  dlerror();
  void* address = dlsym(m_handle, name);
  if (address == nullptr) SetError(error, LoaderError("symbol not found"));
  return address;
}

void Module::Close() {
  if (m_handle != nullptr) dlclose(std::exchange(m_handle, nullptr));
  m_path.clear();
}

Module LoadModule(const std::string& path, std::string* error, bool* refused) {
  if (refused != nullptr) *refused = false;
  // A NUL inside the path would end it early for dlopen, which would then open another file than
  // the one named.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    SetError(error, "refusing to load a module by a path that is not absolute: \"" + path + "\"");
    return Module();
  }
  dlerror();
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // the library's symbols out of the lookups of libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetError(error, LoaderError("the module could not be loaded"));
    return Module();
  }
  Module module(handle, path);
  if (const ModuleAttachHook attach = OwnAttachHook(handle); attach != nullptr && attach() == 0) {
    SetError(error, path + ": the module refused to be loaded");
    if (refused != nullptr) *refused = true;
    return Module();  // `module` unloads it
  }
  SetError(error, std::string());
  return module;
}

}  // namespace tz
