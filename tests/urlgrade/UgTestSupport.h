/*
 * Gives the tests their common ground: a temporary folder, whole-file reading and writing, lists
 * made in-process, a fixed clock, and owners for the library's service and type areas. A typical
 * test creates a folder and a clock, writes a list, loads it into a new service and compares areas
 * with bits built from plain numbers.
 */
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"
#include "urlgrade/KeyDigest.h"
#include "urlgrade/TypeAreaOps.h"
#include "urlgrade/WallClock.h"
#include "urlgrade/tools/ListWriter.h"
#include "urlgrade/urlgrade.h"

namespace ugtest {

// A folder of its own per test, removed afterwards.
class TempDir : public testsupport::TempFolder {
 public:
  TempDir() : TempFolder("urlgrade") {}
  // Only builds the path; nothing is created.
  std::string File(const std::string& name) const { return *this / name; }
};

inline bool WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; it also reports errors
  // in flushing buffered data.
  return std::fclose(file) == 0 && ok;
}

inline std::string ReadBytes(const std::string& path) {
  std::string bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  // A missing file gives the same empty string as an empty one.
  if (file == nullptr) return bytes;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

// Writes a list from the writer's text form; fails the calling test when it cannot.
inline std::string WriteList(const TempDir& dir, const std::string& name, const std::string& text,
                             bool sorted = true) {
  urlgrade::ListWriter writer;
  std::string error;
  const std::string path = dir.File(name);
  // Text that was not accepted is never written. The path is returned even after a failure.
  if (!writer.AddText(text, &error) || !writer.WriteFile(path, sorted, &error)) {
    ADD_FAILURE() << "cannot write list " << name << ": " << error;
  }
  return path;
}

// A fixed wall clock for list ages; restored by the destructor.
inline int64_t g_fixedNow = 1700000000;
// Reads the variable on each call, so a new value takes effect at once.
inline int64_t FixedNow() {
  return g_fixedNow;
}

// Use one at a time: the value is shared, and the first destructor brings back the real clock.
// Copies are ruled out for the same reason.
class FixedClock {
 public:
  explicit FixedClock(int64_t now) {
    g_fixedNow = now;
    urlgrade::SetNowSourceForTest(&FixedNow);
  }
  ~FixedClock() { urlgrade::SetNowSourceForTest(nullptr); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
};

inline constexpr int64_t kDay = 86400;

struct ServiceDeleter {
  // unique_ptr skips this call when it holds null.
  void operator()(UgService* service) const { UG_FreeService(service); }
};
using ServicePtr = std::unique_ptr<UgService, ServiceDeleter>;

inline ServicePtr NewService() {
  return ServicePtr(UG_Init());
}

// A type area on the stack, set up by the library.
struct Area {
  UgTypeArea area;
  Area() { UG_InitTypeArea(&area); }
  UgTypeArea* get() { return &area; }
};

inline uint32_t Categories(std::initializer_list<int> numbers) {
  uint32_t bits = 0;
  // Repeated numbers change nothing, and an empty list gives 0.
  for (int n : numbers) bits |= urlgrade::CategoryBit(n);
  return bits;
}

inline uint32_t Controls(std::initializer_list<int> numbers) {
  uint32_t bits = 0;
  for (int n : numbers) bits |= urlgrade::ControlBit(n);
  return bits;
}

}  // namespace ugtest
