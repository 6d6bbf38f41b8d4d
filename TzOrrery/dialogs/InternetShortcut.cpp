/*
 * Lets the user pick a shortcut file and takes an address and a title from it.
 * ImportInternetShortcut runs the file prompt, hands the path to ReadUrl, which scans the INI text
 * line by line, and derives the title from the path only once an address was found. A cancelled
 * prompt and a file without a usable address both return false and leave the two outputs
 * untouched.
 */
#include "TzOrrery/dialogs/InternetShortcut.h"

#include <QDir>

#include <fstream>
#include <sstream>

#include "TzOrrery/session/TzShellSeams.h"

namespace internet_shortcut {

namespace {
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}
bool SameNoCase(const std::string& a, const char* b) {
  return QString::fromStdString(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}
}  // namespace

std::string ReadUrl(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::string();
  // One byte over the limit is asked for, so a file of exactly 65536 bytes passes and a longer one
  // shows itself without being read whole.
  std::string bytes(kMaxFileBytes + 1, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(file.gcount()));
  if (bytes.size() > kMaxFileBytes) return std::string();
  std::istringstream lines(bytes);
  std::string line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    // The file is read in binary, so a Windows line still ends in '\r' here; Trim takes it off.
    line = Trim(line);
    if (!line.empty() && line.front() == '[') {
      inSection = line.size() >= 2 && line.back() == ']' &&
                  SameNoCase(line.substr(1, line.size() - 2), "InternetShortcut");
      continue;
    }
    if (!inSection) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos || !SameNoCase(Trim(line.substr(0, equals)), "URL")) continue;
    const std::string url = Trim(line.substr(equals + 1));
    return url.size() <= kMaxUrlBytes ? url : std::string();
  }
  return std::string();
}

std::string TitleOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() >= 4) name.resize(name.size() - 4);
  return name;
}

}  // namespace internet_shortcut

bool ImportInternetShortcut(std::string* name, std::string* url) {
  const std::string path =
      CTzShellSeams::GetOpenFileName("Open", QDir::homePath().toStdString(), "Internet Shortcut  (*.url)");
  if (path.empty()) return false;
  const std::string found = internet_shortcut::ReadUrl(path);
  if (found.empty()) return false;
  *url = found;
  *name = internet_shortcut::TitleOf(path);
  return true;
}
