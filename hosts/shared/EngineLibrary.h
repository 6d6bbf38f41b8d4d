#pragma once

#include "hosts/shared/HostSharedScope.h"

#include <string>

#include "platform/core/Module.h"

// What a host says when its engine library cannot be had, in its own words.
struct EngineLoadTexts {
  // The library's load hook refused: loaded by a host, it refuses only while another engine
  // runs, and the text names no file.
  const char* refused = "";
  // Put before the loader's own text, which names the file.
  const char* cannotLoad = "";
};

// The engine library a host runs, from an absolute path.
class EngineLibrary {
 public:
  // The library, kept mapped until the process ends: threads and thread-local data of a
  // library must never outlive its code. Null when it cannot be had, and *reason says why.
  static const tz::Module* Load(const std::string& path, const EngineLoadTexts& texts, std::string* reason);
};
