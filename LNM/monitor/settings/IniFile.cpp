/*
 * Holds an INI file in memory as its lines without their line ends, edits them there and writes
 * them back whole. An existing file must be loaded before Save, which puts out just what m_lines
 * holds. Set and Get search alike: FindSection finds the header, then the lines below it are
 * scanned up to the next header. No parsed form is kept, so comments, blank lines and odd lines
 * survive an edit.
 */
#include "LNM/monitor/settings/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The section name of a header line "[name]", or false.
bool HeaderName(const std::string& line, std::string* name) {
  const std::string trimmed = Trim(line);
  if (trimmed.size() < 2 || trimmed.front() != '[') return false;
  const size_t close = trimmed.find(']');
  if (close == std::string::npos) return false;
  *name = Trim(trimmed.substr(1, close - 1));
  return true;
}

// The key of a line "key=value", or false.
bool KeyName(const std::string& line, std::string* key) {
  // The first '=' splits: "a=b=c" has the key "a", and Get returns "b=c" for it. A line such as
  // "=5" has no key and is passed over.
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  *key = Trim(line.substr(0, equals));
  return !key->empty();
}

std::string Clean(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') clean += c;
  }
  return clean;
}

}  // namespace

bool CIniFile::Load(const std::string& path) {
  m_lines.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return errno == ENOENT;
  std::string line;
  while (std::getline(in, line)) {
    // Save ends each line with CR LF, so a CR kept here would double. A file with bare LF ends is
    // written back with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    m_lines.push_back(line);
  }
  return !in.bad();
}

long CIniFile::FindSection(const std::string& section) const {
  std::string name;
  for (size_t i = 0; i < m_lines.size(); ++i) {
    // The first of several sections with the same name wins, for reading and for writing.
    if (HeaderName(m_lines[i], &name) && SameName(name, section)) return static_cast<long>(i);
  }
  return -1;
}

size_t CIniFile::SectionEnd(size_t header) const {
  size_t end = header + 1;
  std::string name;
  for (size_t i = header + 1; i < m_lines.size(); ++i) {
    if (HeaderName(m_lines[i], &name)) break;
    // Blank lines before the next header do not count: with "[A]", "x=1", "", "[B]" and header 0
    // the result is 2, so a new key lands right under "x=1".
    if (!Trim(m_lines[i]).empty()) end = i + 1;
  }
  return end;
}

void CIniFile::Set(const std::string& section, const std::string& key, const std::string& value) {
  // Cleaned before the search, so that the name looked for is the name that would be written.
  const std::string cleanSection = Clean(section);
  const std::string cleanKey = Clean(key);
  const std::string line = cleanKey + "=" + Clean(value);
  const long header = FindSection(cleanSection);
  if (header < 0) {
    // One blank line sets the new section apart; an empty file, or one that already ends in a
    // blank line, gets none.
    if (!m_lines.empty() && !Trim(m_lines.back()).empty()) m_lines.emplace_back();
    m_lines.push_back("[" + cleanSection + "]");
    m_lines.push_back(line);
    return;
  }
  std::string name;
  for (size_t i = static_cast<size_t>(header) + 1; i < m_lines.size(); ++i) {
    if (HeaderName(m_lines[i], &name)) break;
    if (KeyName(m_lines[i], &name) && SameName(name, cleanKey)) {
      m_lines[i] = line;
      return;
    }
  }
  m_lines.insert(m_lines.begin() + static_cast<long>(SectionEnd(static_cast<size_t>(header))), line);
}

std::string CIniFile::Get(const std::string& section, const std::string& key,
                          const std::string& fallback) const {
  const long header = FindSection(section);
  if (header < 0) return fallback;
  std::string name;
  for (size_t i = static_cast<size_t>(header) + 1; i < m_lines.size(); ++i) {
    if (HeaderName(m_lines[i], &name)) break;
    if (KeyName(m_lines[i], &name) && SameName(name, key)) {
      return Trim(m_lines[i].substr(m_lines[i].find('=') + 1));
    }
  }
  return fallback;
}

bool CIniFile::Save(const std::string& path, std::string* error) const {
  std::string text;
  for (const std::string& line : m_lines) text += line + "\r\n";
  // Beside the target, so that the rename stays within one file system; mkstemp puts the real name
  // into temp.
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    if (error) *error = std::string("cannot create a file beside ") + path + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(wrote);
  }
  const int savedErrno = errno;
  // The file is readable like one the profile writer makes.
  ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  // close stands first so that it runs after a failure too; with ok first, && would skip it and
  // leak the descriptor.
  ok = (::close(fd) == 0) && ok;
  // The rename comes after fsync, so path takes the new data only once it has been flushed; until
  // then the old file stands.
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
  if (error) *error = std::string("cannot write ") + path + ": " + std::strerror(ok ? errno : savedErrno);
  ::unlink(temp.c_str());
  return false;
}
