/*
 * Keeps a fixed number of recent engine names, with unused slots held as empty strings. Adding and
 * removing each take one entry out and put one in, so the vector keeps the length the constructor
 * gave it. Changes stay in memory until WriteList runs, and ReadList overwrites them from the
 * settings.
 */
#include "TzOrrery/session/ServerMruList.h"

#include <QString>

#include <algorithm>

#include "TzOrrery/session/ManagerSettings.h"

namespace {

constexpr char kSection[] = "Most Recent Servers";
// No menu holds more entries than it has commands for.
constexpr int32_t kMaxEntries = CServerMruList::kLastCommand - CServerMruList::kFirstCommand + 1;

bool SameName(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

CServerMruList::CServerMruList(const CManagerSettings& settings, int32_t size)
    : m_settings(settings), m_names(static_cast<size_t>(std::clamp(size, 0, kMaxEntries))) {}

std::string CServerMruList::GetDisplayName(size_t index) const {
  const QString name = QString::fromStdString(GetAt(index));
  // Length is counted in QString's UTF-16 units, not in UTF-8 bytes. A name of 35 units keeps its
  // first 27 and gains three dots, 30 in all.
  if (static_cast<size_t>(name.size()) <= kDisplayLength) return name.toStdString();
  return (name.left(static_cast<qsizetype>(kDisplayLength) - 3) + "...").toStdString();
}

void CServerMruList::Add(const std::string& name) {
  if (m_names.empty() || name.empty()) return;
  // The entry that goes: the same name's earlier one, or else the last.
  size_t gone = m_names.size() - 1;
  // The last slot is not compared, since it goes anyway when nothing earlier matches. With A, B,
  // C, adding "b" gives b, A, C: the new spelling wins.
  for (size_t i = 0; i + 1 < m_names.size(); ++i) {
    if (SameName(m_names[i], name)) {
      gone = i;
      break;
    }
  }
  m_names.erase(m_names.begin() + static_cast<std::ptrdiff_t>(gone));
  m_names.insert(m_names.begin(), name);
}

void CServerMruList::Remove(size_t index) {
  if (index >= m_names.size()) return;
  m_names.erase(m_names.begin() + static_cast<std::ptrdiff_t>(index));
  m_names.push_back(std::string());
}

void CServerMruList::ReadList() {
  for (size_t i = 0; i < m_names.size(); ++i) {
    m_names[i] = m_settings.GetMostRecentServer(static_cast<int32_t>(i + 1));
  }
}

void CServerMruList::WriteList() const {
  m_settings.WriteString(kSection, std::string(), std::string());
  for (size_t i = 0; i < m_names.size(); ++i) {
    // Slots are not renumbered: index 2 is saved as 3 even when index 1 is empty.
    if (!m_names[i].empty()) m_settings.SetMostRecentServer(static_cast<int32_t>(i + 1), m_names[i]);
  }
}
