/*
 * Turns text lines into entries, entries into digest-keyed records, and records into the bytes of
 * a list file. The parsing methods and the direct Add calls all append to the same entry list,
 * which Build reads without changing, so one writer can produce both sorted and unsorted output.
 * Errors come back as a false result with a message.
 */
#include "urlgrade/tools/ListWriter.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "urlgrade/KeyDigest.h"
#include "urlgrade/TextOps.h"
#include "urlgrade/TypeAreaOps.h"

namespace urlgrade {

namespace {

// The returned views point into the line, so they are valid only as long as its text. Carriage
// returns count as blanks, which lets lines ending in CR LF parse alike.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t* value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // The end check refuses trailing text such as 12x; a number too large for 64 bits fails through
  // ec.
  return ec == std::errc() && end == text.data() + text.size() && *value <= max;
}

// The text 1,3 sets bits 2 and 4, giving 0x14. An empty item, as in 1,,3, is refused, and the
// output may then be partly filled.
bool ParseCategories(std::string_view text, uint32_t* categories) {
  *categories = 0;
  if (text == "-") return true;
  while (true) {
    const size_t comma = text.find(',');
    uint64_t n = 0;
    if (!ParseUnsigned(text.substr(0, comma), UG_CATEGORY_COUNT, &n) || n == 0) return false;
    *categories |= CategoryBit(static_cast<int>(n));
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

bool ListWriter::AddLine(std::string_view line, std::string* error) {
  const std::vector<std::string_view> words = Words(line);
  if (words.empty() || words[0][0] == '#') return true;
  if (words[0] == "date") {
    uint64_t seconds = 0;
    if (words.size() != 2 || !ParseUnsigned(words[1], UINT32_MAX, &seconds)) {
      *error = "date needs one number of seconds (32 bits)";
      return false;
    }
    AddDate(static_cast<uint32_t>(seconds));
    return true;
  }
  Entry entry;
  entry.key = UpperCopy(words[0]);
  size_t next = 1;
  // A second word that is no category list is tried as a flag below, so the "-" may be left out. A
  // malformed list such as 3,x fails there as an unknown word, and its entry is discarded.
  if (next < words.size() && ParseCategories(words[next], &entry.categories)) ++next;
  for (; next < words.size(); ++next) {
    const std::string_view flag = words[next];
    uint64_t site = 0;
    if (flag == "marked") {
      entry.flags |= 0x01;
    } else if (flag == "keep") {
      entry.flags |= 0x02;
    } else if (flag.substr(0, 5) == "site=" && ParseUnsigned(flag.substr(5), 3, &site)) {
      entry.siteType = static_cast<uint8_t>(site);
    } else {
      *error = "unknown word '" + std::string(flag) + "' (categories are 1 to 27)";
      return false;
    }
  }
  m_entries.push_back(std::move(entry));
  return true;
}

// Lines before the failing one stay in the entry list.
bool ListWriter::AddText(std::string_view text, std::string* error) {
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string message;
    if (!AddLine(text.substr(0, end), &message)) {
      *error = "line " + std::to_string(number) + ": " + message;
      return false;
    }
    if (end == std::string_view::npos) break;
    // Skips the newline too, so a final newline does not produce another line.
    text.remove_prefix(end + 1);
  }
  return true;
}

void ListWriter::AddKey(std::string_view key, uint32_t categories, uint8_t flags, uint8_t siteType) {
  m_entries.push_back(Entry{std::string(key), categories, flags, siteType});
}

void ListWriter::AddDate(uint32_t seconds) {
  // The date is an ordinary record with its seconds in the categories word, so a second date fails
  // a sorted build as a repeated key.
  AddKey(kDateKeyText, seconds);
}

bool ListWriter::Build(bool sorted, std::vector<UgRecord>* records, std::string* error) const {
  records->clear();
  records->reserve(m_entries.size());
  for (const Entry& entry : m_entries) {
    // Zeroing also fills the reserved field, which is written to the file with the rest.
    UgRecord record{};
    record.siteType = entry.siteType;
    record.flags = entry.flags;
    record.categories = entry.categories;
    const Digest digest = DigestKey(entry.key);
    std::memcpy(record.digest, digest.data(), digest.size());
    records->push_back(record);
  }
  // Unsorted output leaves here, so repeated keys pass unnoticed in it.
  if (!sorted) return true;
  const auto less = [](const UgRecord& a, const UgRecord& b) {
    return std::memcmp(a.digest, b.digest, 16) < 0;
  };
  std::sort(records->begin(), records->end(), less);
  // Sorting has put equal digests side by side, so comparing neighbours finds every repeat.
  const auto same = std::adjacent_find(
      records->begin(), records->end(),
      [](const UgRecord& a, const UgRecord& b) { return std::memcmp(a.digest, b.digest, 16) == 0; });
  if (same != records->end()) {
    *error = "a key is listed twice";
    return false;
  }
  return true;
}

// Copies count and records as they lie in memory, which matches the little-endian file layout on a
// little-endian machine. Two records make 4 + 48 = 52 bytes.
std::string ListWriter::Serialize(const std::vector<UgRecord>& records) {
  std::string bytes;
  const uint32_t count = static_cast<uint32_t>(records.size());
  bytes.append(reinterpret_cast<const char*>(&count), sizeof count);
  if (!records.empty())
    bytes.append(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(UgRecord));
  return bytes;
}

bool ListWriter::WriteFile(const std::string& path, bool sorted, std::string* error) const {
  std::vector<UgRecord> records;
  if (!Build(sorted, &records, error)) return false;
  const std::string bytes = Serialize(records);
  // Staying in the same directory keeps the rename within one file system.
  const std::string temporary = path + ".tmp";
  {
    // The enclosing block closes the stream before the rename.
    std::unique_ptr<FILE, FileCloser> file(std::fopen(temporary.c_str(), "wb"));
    if (!file) {
      *error = "cannot create " + temporary;
      return false;
    }
    // The closer ignores the result of fclose, so fflush is what brings out errors in buffered
    // data.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
        std::fflush(file.get()) != 0) {
      *error = "cannot write " + temporary;
      std::remove(temporary.c_str());
      return false;
    }
  }
  // On POSIX systems this replaces an existing list in one step, so a reader opening the path gets
  // the old list or the new one.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot rename to " + path;
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace urlgrade
