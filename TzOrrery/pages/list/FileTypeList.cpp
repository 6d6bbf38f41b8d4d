/*
 * Looks up file types by URL extension in Qt's MIME database and keeps each answer in one shared
 * map.
 */
#include "TzOrrery/pages/list/FileTypeList.h"

#include <QMimeDatabase>

#include <algorithm>
#include <cctype>

CFileTypeList& CFileTypeList::Instance() {
  static CFileTypeList list;
  return list;
}

std::string CFileTypeList::ExtensionOf(const std::string& url) {
  const size_t dot = url.rfind('.');
  if (dot == std::string::npos) return std::string();
  const size_t slash = url.rfind('/');
  if (slash != std::string::npos && slash > dot) return std::string();
  return url.substr(dot);
}

const CFileTypeList::Entry* CFileTypeList::FindByUrl(const std::string& url) {
  std::string extension = ExtensionOf(url);
  if (extension.empty()) return nullptr;
  // Lower-casing lets ".TXT" and ".txt" share one entry.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto found = m_entries.find(extension);
  if (found != m_entries.end()) return &found->second;
  Entry entry;
  entry.extension = extension;
  const QMimeDatabase database;
  // The made-up name "x.txt" is matched by extension alone, so no file is opened.
  const QMimeType type = database.mimeTypeForFile(QStringLiteral("x") + QString::fromStdString(extension),
                                                  QMimeDatabase::MatchExtension);
  if (type.isValid() && !type.isDefault()) {
    entry.known = true;
    entry.description = type.comment().toStdString();
    entry.icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  }
  // Unknown types are stored too, sparing a repeat lookup. Map entries do not move on insertion,
  // so earlier pointers stay valid.
  return &m_entries.emplace(extension, std::move(entry)).first->second;
}
