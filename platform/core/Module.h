#pragma once

#include <string>
#include <utility>

namespace tz {

// The hook a loadable library may export to accept or refuse being loaded (a second engine
// on the machine refuses, for one): `extern "C" int TzModuleAttach(void)`, nonzero to accept.
inline constexpr char kModuleAttachHook[] = "TzModuleAttach";
using ModuleAttachHook = int (*)();

// A loaded library; unloads it when destroyed. Empty when a load failed.
class Module {
 public:
  Module() = default;
  ~Module();
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  explicit operator bool() const { return m_handle != nullptr; }
  bool IsLoaded() const { return m_handle != nullptr; }
  const std::string& Path() const { return m_path; }

  // The address of an exported symbol, or null (with the loader's text in *error).
  void* Address(const char* name, std::string* error = nullptr) const;
  // The same, as a function or data pointer type: Symbol<int (*)(int)>("Name").
  template <typename T>
  T Symbol(const char* name, std::string* error = nullptr) const {
    return reinterpret_cast<T>(Address(name, error));
  }

  // Unloads now; the object is empty afterwards.
  void Close();

 private:
  friend Module LoadModule(const std::string& path, std::string* error, bool* refused);
  Module(void* handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}

  void* m_handle = nullptr;
  std::string m_path;
};

// Loads the library at an absolute path with every symbol bound at once, then runs its
// attach hook when it exports one; a refusal unloads it again. Relative paths and bare
// names are refused, so nothing is ever found through the search path or the current
// folder. On failure the result is empty and *error says why; *refused tells a refusal by
// the hook (the library is sound but will not run here, as when another instance runs)
// from a library that could not be loaded at all.
Module LoadModule(const std::string& path, std::string* error = nullptr, bool* refused = nullptr);

}  // namespace tz
