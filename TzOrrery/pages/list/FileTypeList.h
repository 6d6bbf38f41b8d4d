#pragma once

#include "TzOrrery/pages/list/ListPagesScope.h"

#include <QIcon>

#include <map>
#include <string>

// The file types this computer knows, found by a URL's extension: their description and
// their icon (the desktop's theme icon for the type), looked up once per extension.
class CFileTypeList {
 public:
  struct Entry {
    std::string extension;  // ".txt"; empty for a URL without '.'
    bool known = false;     // the type database has a type for it
    std::string description;
    QIcon icon;  // null when the type has none
  };

  static CFileTypeList& Instance();
  // The text from the URL's last '.' to its end, empty when it has none (or only a '.'
  // before its last '/').
  static std::string ExtensionOf(const std::string& url);
  // The type of the URL's extension; null when the URL has none.
  const Entry* FindByUrl(const std::string& url);

 private:
  std::map<std::string, Entry> m_entries;  // by lower-cased extension
};
