#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "common/records/DataFile.h"
#include "platform/core/StringTable.h"
#include "tests/common/records/RecordingSink.h"
#include "tests/support/TempFolder.h"

// A list's world in a test: its own machine folder, the recovery texts in the string
// table, a recording error sink.
class ListFolder {
 public:
  ListFolder() { tz::RegisterStrings(kDataFileStrings); }

  std::string File(const std::string& name) const { return m_folder / name; }

  static bool Exists(const std::string& path) { return std::ifstream(path, std::ios::binary).good(); }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // True when a report of `kind` whose text contains `part` was recorded.
  bool Reported(int32_t kind, const std::string& part) const {
    for (const RecordingSink::Report& report : sink.reports) {
      if (report.kind == kind && report.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  RecordingSink sink;

 private:
  testsupport::TempHome m_folder;
};
