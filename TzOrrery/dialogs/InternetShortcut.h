#pragma once

#include "TzOrrery/dialogs/DialogsScope.h"

#include <string>

// Internet shortcut files (".url"): an INI text whose [InternetShortcut] section names the
// address. Reads are bounded: a larger file or a longer address is not taken.
namespace internet_shortcut {

constexpr size_t kMaxFileBytes = 64 * 1024;
constexpr size_t kMaxUrlBytes = 2048;

// The URL of the file, or "" when it has none or cannot be read within the bounds.
std::string ReadUrl(const std::string& path);
// The file's name without its folder and its ".url".
std::string TitleOf(const std::string& path);

}  // namespace internet_shortcut

// Asks for a shortcut file (starting in the user's home folder); true when one with a URL
// was chosen.
bool ImportInternetShortcut(std::string* name, std::string* url);
