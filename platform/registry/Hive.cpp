/*
 * Keeps a tree of keys and values under named roots and turns it into text and back. Serialize
 * writes a version line, then a K line with a key's full path followed by its V lines, and at last
 * END; Parse reads them in that order and adds each V line to the key of the latest K line. Names
 * and data are escaped so that no blank or line end occurs inside them, which lets Parse split on
 * both. Key and value names match without regard to ASCII case, root names exactly.
 */
#include "platform/registry/Hive.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace tz {
namespace {

constexpr char kMagic[] = "TZHIVE";
constexpr int kVersion = 1;

// Must fold as FoldName does: only A to Z change, whatever the locale, and other bytes have to be
// equal.
bool NamesEqual(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The leading colon keeps an empty text visible as a token. Blanks, control bytes, '%' and bytes
// from 0x7F up become two hex digits: "a b%" gives ":a%20b%25".
void AppendEscaped(std::string* out, const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back(':');
  for (unsigned char c : bytes) {
    if (c > 0x20 && c < 0x7F && c != '%') {
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes AppendEscaped and takes lower-case hex digits too. On failure *out may hold the part
// decoded so far.
bool Unescape(const std::string& token, std::string* out) {
  if (token.empty() || token[0] != ':') return false;
  out->clear();
  out->reserve(token.size());
  for (size_t i = 1; i < token.size(); ++i) {
    char c = token[i];
    if (c != '%') {
      out->push_back(c);
      continue;
    }
    // Both digits must lie inside the token: ":%4" has size 3 and fails at i = 1, while ":%41" has
    // size 4 and gives "A".
    if (i + 2 >= token.size()) return false;
    int high = HexDigit(token[i + 1]);
    int low = HexDigit(token[i + 2]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

// Splits at each single blank, so two blanks in a row give an empty token. An empty line still
// gives one empty token, so Parse can look at tokens[0] without a size check.
std::vector<std::string> SplitBlanks(const std::string& line) {
  std::vector<std::string> tokens;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    tokens.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

// The trail holds the keys from below the root down to this one; each call pops what it pushed. A
// root without values gets no line of its own, so one that is also without subkeys is gone after a
// save. The root name is written unescaped and must hold no blank or line end.
void SerializeKey(const HiveKey& key, const std::string& rootName, std::vector<const HiveKey*>* trail,
                  std::string* out) {
  // Every key gets its line, empty ones too, so a created key survives a save.
  if (!trail->empty() || !key.values.empty()) {
    out->append("K ");
    out->append(rootName);
    for (const HiveKey* part : *trail) {
      out->push_back(' ');
      AppendEscaped(out, part->name);
    }
    out->push_back('\n');
    for (const RegValue& value : key.values) {
      out->append("V ");
      AppendEscaped(out, value.name);
      switch (value.type) {
        case RegType::kString:
          out->append(" S ");
          AppendEscaped(out, value.data);
          break;
        case RegType::kDword:
          out->append(" D ");
          out->append(std::to_string(value.dword));
          break;
        case RegType::kBinary:
          out->append(" B ");
          AppendEscaped(out, value.data);
          break;
      }
      out->push_back('\n');
    }
  }
  // Subkeys follow after all values of this key: a child's K line in between would make Parse give
  // the remaining values to the child.
  for (const auto& [folded, child] : key.subkeys) {
    trail->push_back(child.get());
    SerializeKey(*child, rootName, trail, out);
    trail->pop_back();
  }
}

}  // namespace

// Makes the lookup key of the subkeys map; finding, adding and removing must all go through it, or
// they miss each other's entries.
std::string FoldName(const std::string& text) {
  std::string folded = text;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

RegValue* HiveKey::FindValue(const std::string& valueName) {
  for (RegValue& value : values)
    if (NamesEqual(value.name, valueName)) return &value;
  return nullptr;
}

const RegValue* HiveKey::FindValue(const std::string& valueName) const {
  for (const RegValue& value : values)
    if (NamesEqual(value.name, valueName)) return &value;
  return nullptr;
}

HiveKey* HiveKey::FindSubkey(const std::string& subkeyName) const {
  auto it = subkeys.find(FoldName(subkeyName));
  return it == subkeys.end() ? nullptr : it->second.get();
}

// Returns the existing key if there is one, and that keeps its first spelling: adding "Soft" and
// then "SOFT" gives one key named "Soft".
HiveKey* HiveKey::AddSubkey(const std::string& subkeyName) {
  std::unique_ptr<HiveKey>& slot = subkeys[FoldName(subkeyName)];
  if (!slot) {
    slot = std::make_unique<HiveKey>();
    slot->name = subkeyName;
  }
  return slot.get();
}

HiveKey* Hive::Root(const std::string& root, bool create) {
  auto it = m_roots.find(root);
  if (it != m_roots.end()) return &it->second;
  if (!create) return nullptr;
  HiveKey& key = m_roots[root];
  key.name = root;
  return &key;
}

// With create, every missing key along the path is added; without it, the first missing one ends
// the walk with null. An empty path gives the root itself.
HiveKey* Hive::Find(const std::string& root, const std::vector<std::string>& path, bool create) {
  HiveKey* key = Root(root, create);
  for (size_t i = 0; key && i < path.size(); ++i)
    key = create ? key->AddSubkey(path[i]) : key->FindSubkey(path[i]);
  return key;
}

const HiveKey* Hive::Find(const std::string& root, const std::vector<std::string>& path) const {
  auto it = m_roots.find(root);
  const HiveKey* key = it == m_roots.end() ? nullptr : &it->second;
  for (size_t i = 0; key && i < path.size(); ++i) key = key->FindSubkey(path[i]);
  return key;
}

// An empty path is refused, so a root cannot be removed this way. Erasing the key destroys
// everything below it, and pointers into that part become invalid. False also when the key or its
// parent does not exist.
bool Hive::Remove(const std::string& root, const std::vector<std::string>& path) {
  if (path.empty()) return false;
  std::vector<std::string> parentPath(path.begin(), path.end() - 1);
  HiveKey* parent = Find(root, parentPath, false);
  return parent && parent->subkeys.erase(FoldName(path.back())) > 0;
}

std::string Hive::Serialize() const {
  std::string out = std::string(kMagic) + " " + std::to_string(kVersion) + "\n";
  std::vector<const HiveKey*> trail;
  for (const auto& [rootName, root] : m_roots) SerializeKey(root, rootName, &trail, &out);
  // The closing line lets Parse notice a text cut off at a line end.
  out.append("END\n");
  return out;
}

// Replaces the whole content. Any failure empties the roots again, so no half-read tree remains;
// *reason is written only then.
Hive::ParseResult Hive::Parse(const std::string& text, const std::vector<std::string>& allowedRoots,
                              std::string* reason) {
  m_roots.clear();
  auto fail = [&](ParseResult result, std::string why) {
    m_roots.clear();
    *reason = std::move(why);
    return result;
  };
  size_t pos = 0;
  size_t lineNumber = 0;
  bool ended = false;
  HiveKey* current = nullptr;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line needs its line end as well: a text that stops right after the letters END
    // counts as damaged.
    if (end == std::string::npos) return fail(ParseResult::kCorrupt, "last line has no line end");
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    std::string where = "line " + std::to_string(lineNumber) + ": ";
    if (ended) return fail(ParseResult::kCorrupt, where + "data after END");
    std::vector<std::string> tokens = SplitBlanks(line);
    if (lineNumber == 1) {
      if (tokens.size() != 2 || tokens[0] != kMagic) return fail(ParseResult::kCorrupt, "not a hive file");
      int version = 0;
      auto [ptr, ec] = std::from_chars(tokens[1].data(), tokens[1].data() + tokens[1].size(), version);
      // The number must fill the token, so "1x" fails, as do 0, negative numbers and those too
      // large for an int. A well-formed higher version gets its own result, apart from damage.
      if (ec != std::errc() || ptr != tokens[1].data() + tokens[1].size() || version < 1)
        return fail(ParseResult::kCorrupt, "bad version");
      if (version > kVersion)
        return fail(ParseResult::kNewerVersion,
                    "hive version " + tokens[1] + " is newer than this program's");
      continue;
    }
    if (tokens[0] == "END" && tokens.size() == 1) {
      ended = true;
    } else if (tokens[0] == "K" && tokens.size() >= 2) {
      if (std::find(allowedRoots.begin(), allowedRoots.end(), tokens[1]) == allowedRoots.end())
        return fail(ParseResult::kCorrupt, where + "unknown root");
      // Creates the root and path even if no V line follows, which is how empty keys come back. A
      // repeated K line finds the same key and adds to it.
      current = Root(tokens[1], true);
      for (size_t i = 2; i < tokens.size(); ++i) {
        std::string component;
        // Checked after unescaping, so a backslash written as %5C is refused too.
        if (!Unescape(tokens[i], &component) || component.empty() ||
            component.find('\\') != std::string::npos)
          return fail(ParseResult::kCorrupt, where + "bad key name");
        current = current->AddSubkey(component);
      }
    } else if (tokens[0] == "V" && tokens.size() == 4 && current) {
      // Four tokens hold even for an empty name or empty data, since each is then a lone colon.
      RegValue value;
      if (!Unescape(tokens[1], &value.name)) return fail(ParseResult::kCorrupt, where + "bad value name");
      // Case does not count here: "Foo" and "foo" in one key are a duplicate, even under two K
      // lines for that key.
      if (current->FindValue(value.name)) return fail(ParseResult::kCorrupt, where + "value appears twice");
      const std::string& data = tokens[3];
      if (tokens[2] == "S" || tokens[2] == "B") {
        value.type = tokens[2] == "S" ? RegType::kString : RegType::kBinary;
        if (!Unescape(data, &value.data)) return fail(ParseResult::kCorrupt, where + "bad value data");
      } else if (tokens[2] == "D") {
        value.type = RegType::kDword;
        auto [ptr, ec] = std::from_chars(data.data(), data.data() + data.size(), value.dword);
        // A number that overflows or has characters left over is refused rather than cut short.
        if (data.empty() || ec != std::errc() || ptr != data.data() + data.size())
          return fail(ParseResult::kCorrupt, where + "bad number");
      } else {
        return fail(ParseResult::kCorrupt, where + "unknown value type");
      }
      current->values.push_back(std::move(value));
    } else {
      return fail(ParseResult::kCorrupt, where + "unrecognised line");
    }
  }
  if (lineNumber == 0) return fail(ParseResult::kCorrupt, "empty file");
  if (!ended) return fail(ParseResult::kCorrupt, "file ends before END (truncated)");
  return ParseResult::kOk;
}

}  // namespace tz
