#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "urlgrade/urlgrade.h"

namespace urlgrade {

// Builds category-list files from text, so that tests and demos never need a downloaded
// list. One entry per line:
//   # a comment (blank lines are ignored too)
//   date SECONDS                  the list's date record (seconds since 1970)
//   KEY [CATEGORIES] [FLAG...]    KEY is a lookup key such as WWW.X.COM/A (upper-cased);
//                                 CATEGORIES is "-" or numbers 1 to 27 joined by commas;
//                                 FLAG is "marked", "keep" or "site=N" (N 0 to 3)
class ListWriter {
 public:
  struct Entry {
    std::string key;  // hashed as it stands
    uint32_t categories = 0;
    uint8_t flags = 0;
    uint8_t siteType = 0;
  };

  // Parses one line of the text form; false with a message when it is not one.
  bool AddLine(std::string_view line, std::string* error);
  // Parses a whole text; the message names the failing line.
  bool AddText(std::string_view text, std::string* error);

  void AddKey(std::string_view key, uint32_t categories, uint8_t flags = 0, uint8_t siteType = 0);
  void AddDate(uint32_t seconds);

  // The records: sorted by digest (a repeated key is an error), or in the order given.
  bool Build(bool sorted, std::vector<UgRecord>* records, std::string* error) const;
  // The file's bytes: the record count, then the records.
  static std::string Serialize(const std::vector<UgRecord>& records);
  // Writes the list beside its final name, then renames it into place.
  bool WriteFile(const std::string& path, bool sorted, std::string* error) const;

  const std::vector<Entry>& Entries() const { return m_entries; }

 private:
  std::vector<Entry> m_entries;
};

}  // namespace urlgrade
