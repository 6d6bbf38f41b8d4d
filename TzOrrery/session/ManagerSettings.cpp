/*
 * Keeps the manager's preferences in the registry, mostly through one settings store, and caches
 * none of them here. A getter names a section, a value and a default; values of one list page sit
 * in a subkey of View, and repeated values carry a number in their names. The server list takes
 * more work: ReadServerEntries collects the numbered values into records, which ReadServers and
 * the current-server getters use, and WriteServers stores the same layout. Order matters there,
 * because the last record is the current server.
 */
#include "TzOrrery/session/ManagerSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "common/settings/PasswordText.h"
#include "platform/registry/Registry.h"

namespace {

constexpr char kView[] = "View";
constexpr char kSettings[] = "Settings";
constexpr char kSetup[] = "Setup";
constexpr char kServers[] = "Servers";
constexpr char kPosition[] = "Position";
constexpr char kToolBar[] = "ToolBar";
constexpr char kMostRecent[] = "Most Recent Servers";
constexpr char kNumberOfServers[] = "Number of Servers";
constexpr char kDefaultServer[] = "localhost";
// "Server %04d" has room for this many distinct entries; a stored count above it is not a
// list this manager wrote.
constexpr int32_t kMaxServers = 10000;

// `format` must take exactly one int. "Server %04d" with 7 gives "Server 0007"; a result longer
// than 63 characters is cut.
std::string Numbered(const char* format, int32_t number) {
  char name[64];
  std::snprintf(name, sizeof(name), format, static_cast<int>(number));
  return name;
}

std::string ListSection(const std::string& list) {
  return std::string(kView) + "\\" + list;
}

// A path's trailing doubled separator is one.
std::string SingleTrailingSeparator(std::string path) {
  while (path.size() >= 2 && path[path.size() - 1] == '/' && path[path.size() - 2] == '/') path.pop_back();
  // "/tmp//" comes out as "/tmp/". The size test leaves the root "/" and an empty path as they
  // are.
  return path;
}

std::string UserTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so `folder` has at least one character when back() is called
  // below.
  std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

// Value names compare without regard to case, as the registry's do.
struct LessNoCase {
  // The casts matter for bytes above 127: where char is signed they would be negative, and tolower
  // is undefined for such values.
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  }
};

}  // namespace

// One saved server with all its values. Since an unnamed slot is skipped as a whole record, the
// four lists that ReadServers fills stay in step.
struct CManagerSettings::ServerEntry {
  std::string name;
  int32_t port = kDefaultPort;
  std::string userId;
  std::string password;
};

CManagerSettings::CManagerSettings() : m_store(kManagerBaseKey) {}

// View.
int32_t CManagerSettings::GetTooltips() const {
  return m_store.GetSettingDword(kView, "Tooltips", 1);
}
void CManagerSettings::SetTooltips(int32_t on) const {
  m_store.SetSettingDword(kView, "Tooltips", on);
}
int32_t CManagerSettings::GetLastSelected() const {
  return m_store.GetSettingDword(kView, "LastSelected", 1);
}
int32_t CManagerSettings::GetLastSelectedSub() const {
  return m_store.GetSettingDword(kView, "LastSelectedSub", 0);
}
void CManagerSettings::SetLastSelected(int32_t type, int32_t sub) const {
  m_store.SetSettingDword(kView, "LastSelected", type);
  m_store.SetSettingDword(kView, "LastSelectedSub", sub);
}
// The number has at least two digits: type 3 is stored as "Expand03".
int32_t CManagerSettings::GetExpand(int32_t type, int32_t defaultExpanded) const {
  return m_store.GetSettingDword(kView, Numbered("Expand%02d", type), defaultExpanded);
}
void CManagerSettings::SetExpand(int32_t type, int32_t expanded) const {
  m_store.SetSettingDword(kView, Numbered("Expand%02d", type), expanded);
}
int32_t CManagerSettings::GetShadedTitle() const {
  return m_store.GetSettingDword(kView, "ShadedTitle", 0);
}
void CManagerSettings::SetShadedTitle(int32_t on) const {
  m_store.SetSettingDword(kView, "ShadedTitle", on);
}
int32_t CManagerSettings::GetShowServerNameFirst() const {
  return m_store.GetSettingDword(kView, "ShowServerNameFirst", 0);
}
void CManagerSettings::SetShowServerNameFirst(int32_t on) const {
  m_store.SetSettingDword(kView, "ShowServerNameFirst", on);
}
int32_t CManagerSettings::GetListStyle() const {
  return m_store.GetSettingDword(kView, "List", 48);
}
void CManagerSettings::SetListStyle(int32_t style) const {
  m_store.SetSettingDword(kView, "List", style);
}
int32_t CManagerSettings::GetSplitterColumnWidth() const {
  return m_store.GetSettingDword(kView, "SplitterColumnWidth1", 200);
}
void CManagerSettings::SetSplitterColumnWidth(int32_t width) const {
  m_store.SetSettingDword(kView, "SplitterColumnWidth1", width);
}
int32_t CManagerSettings::GetStatusBarVisible() const {
  return m_store.GetSettingDword(kView, "StatusBarVisible", 1);
}
void CManagerSettings::SetStatusBarVisible(int32_t on) const {
  m_store.SetSettingDword(kView, "StatusBarVisible", on);
}
int32_t CManagerSettings::GetToolBarVisible() const {
  return m_store.GetSettingDword(kView, "ToolBarVisible", 1);
}
void CManagerSettings::SetToolBarVisible(int32_t on) const {
  m_store.SetSettingDword(kView, "ToolBarVisible", on);
}
int32_t CManagerSettings::GetButtonsInMenu() const {
  return m_store.GetSettingDword(kView, "Buttons In Menu", 1);
}
void CManagerSettings::SetButtonsInMenu(int32_t on) const {
  m_store.SetSettingDword(kView, "Buttons In Menu", on);
}
int32_t CManagerSettings::GetFlatToolBarDefault() const {
  // The default of -1 sends a missing value down the same path as a negative stored one.
  int32_t value = m_store.GetSettingDword(kView, "FlatToolBar Default", -1);
  if (value < 0) {
    // The test asks whether the toolkit can draw flat toolbars; every Qt style can.
    value = 1;
    m_store.SetSettingDword(kView, "FlatToolBar Default", value);
  }
  return value;
}
int32_t CManagerSettings::GetFlatToolBar() const {
  // The default is an argument and so is worked out before the read: this call settles
  // "FlatToolBar Default" even when "FlatToolBar" itself has a value.
  return m_store.GetSettingDword(kView, "FlatToolBar", GetFlatToolBarDefault());
}
void CManagerSettings::SetFlatToolBar(int32_t on) const {
  m_store.SetSettingDword(kView, "FlatToolBar", on);
}
int32_t CManagerSettings::GetShowMax() const {
  return m_store.GetSettingDword(kView, "Show Max", 0);
}
void CManagerSettings::SetShowMax(int32_t on) const {
  m_store.SetSettingDword(kView, "Show Max", on);
}

// View\<list name>.
int32_t CManagerSettings::GetArrangeBy(const std::string& list) const {
  return m_store.GetSettingDword(ListSection(list), "ArrangeBy", -1);
}
void CManagerSettings::SetArrangeBy(const std::string& list, int32_t key) const {
  m_store.SetSettingDword(ListSection(list), "ArrangeBy", key);
}
int32_t CManagerSettings::GetAutoArrange(const std::string& list) const {
  return m_store.GetSettingDword(ListSection(list), "AutoArrange", 1);
}
void CManagerSettings::SetAutoArrange(const std::string& list, int32_t on) const {
  m_store.SetSettingDword(ListSection(list), "AutoArrange", on);
}
int32_t CManagerSettings::GetSortReversed(const std::string& list) const {
  return m_store.GetSettingDword(ListSection(list), "SortReversed", 0);
}
void CManagerSettings::SetSortReversed(const std::string& list, int32_t on) const {
  m_store.SetSettingDword(ListSection(list), "SortReversed", on);
}
// Columns are numbered without padding, so column 2 of a list uses "Column 2 Order" in that list's
// own section. The default comes from the caller, as this class does not know the pages' columns.
int32_t CManagerSettings::GetColumnOrder(const std::string& list, int32_t column,
                                         int32_t defaultOrder) const {
  return m_store.GetSettingDword(ListSection(list), Numbered("Column %d Order", column), defaultOrder);
}
void CManagerSettings::SetColumnOrder(const std::string& list, int32_t column, int32_t order) const {
  m_store.SetSettingDword(ListSection(list), Numbered("Column %d Order", column), order);
}
int32_t CManagerSettings::GetColumnWidth(const std::string& list, int32_t column,
                                         int32_t defaultWidth) const {
  return m_store.GetSettingDword(ListSection(list), Numbered("Column %d Width", column), defaultWidth);
}
void CManagerSettings::SetColumnWidth(const std::string& list, int32_t column, int32_t width) const {
  m_store.SetSettingDword(ListSection(list), Numbered("Column %d Width", column), width);
}

// Settings.
int32_t CManagerSettings::GetAlwaysOnTop() const {
  return m_store.GetSettingDword(kSettings, "AlwaysOnTop", 0);
}
void CManagerSettings::SetAlwaysOnTop(int32_t on) const {
  m_store.SetSettingDword(kSettings, "AlwaysOnTop", on);
}
std::string CManagerSettings::GetAdImportDir() const {
  // Trimmed on reading as well as on writing, so a folder stored with a doubled separator still
  // comes out with one.
  return SingleTrailingSeparator(m_store.GetSettingString(kSettings, "AdImportDir", UserTempFolder()));
}
void CManagerSettings::SetAdImportDir(const std::string& filePath) const {
  const size_t last = filePath.rfind('/');
  // The + 1 keeps the separator: "/home/ads/list.txt" gives "/home/ads/". A bare file name has no
  // folder, and an empty text is stored.
  const std::string folder = last == std::string::npos ? std::string() : filePath.substr(0, last + 1);
  m_store.SetSettingString(kSettings, "AdImportDir", SingleTrailingSeparator(folder));
}
std::string CManagerSettings::GetAdReportAddress() const {
  return m_store.GetSettingString(kSettings, "AdReportAddress", "adreports@brambleworks.example");
}
std::string CManagerSettings::GetProtectedHost() const {
  return m_store.GetSettingString(kSettings, "ProtectedHost", kDefaultUpdateServer);
}
std::string CManagerSettings::GetAdDownloadPage() const {
  return m_store.GetSettingString(kSettings, "AdDownloadPage", "http://www.brambleworks.example/addatabase/");
}
int32_t CManagerSettings::GetMaster() const {
  return m_store.GetSettingDword(kSettings, "Master", 0);
}
// Setup.
int32_t CManagerSettings::GetWhenStarting() const {
  return m_store.GetSettingDword(kSetup, "When Starting", 0);
}
void CManagerSettings::SetWhenStarting(int32_t policy) const {
  m_store.SetSettingDword(kSetup, "When Starting", policy);
}
int32_t CManagerSettings::GetMruSize() const {
  return m_store.GetSettingDword(kSetup, "MRU Size", 4);
}
void CManagerSettings::SetMruSize(int32_t size) const {
  m_store.SetSettingDword(kSetup, "MRU Size", size);
}

// Servers.
std::vector<CManagerSettings::ServerEntry> CManagerSettings::ReadServerEntries() const {
  std::vector<ServerEntry> entries;
  // The default of -1 tells a list that was never saved from one saved empty: the first gives a
  // single localhost entry on the default port, while a count of 0 gives no entries at all.
  const int32_t count = m_store.GetSettingDword(kServers, kNumberOfServers, -1);
  if (count < 0) {
    entries.push_back(ServerEntry{kDefaultServer, kDefaultPort, "", ""});
    return entries;
  }
  // One read of the section: the entries' values are looked up in it by name.
  std::vector<tz::RegValue> values;
  // This read goes around the store's typed getters, so the two lambdas below check the type
  // themselves, and `text` also applies the store's length limit.
  tz::Registry::EnumValues(tz::RegRoot::kUsers, m_store.SectionKey(kServers), &values);
  // The map points into `values`, which must not change or go away while the lambdas are in use.
  // If two names differ only in case, emplace keeps the first.
  std::map<std::string, const tz::RegValue*, LessNoCase> byName;
  for (const tz::RegValue& value : values) byName.emplace(value.name, &value);
  auto text = [&](const std::string& name) -> std::string {
    const auto it = byName.find(name);
    if (it == byName.end() || it->second->type != tz::RegType::kString) return std::string();
    return it->second->data.substr(0, CSettingsStore::kMaxStringLength);
  };
  // A value that is missing or is not a number gives the fallback, so a damaged port does not cost
  // the whole entry.
  auto number = [&](const std::string& name, int32_t fallback) -> int32_t {
    const auto it = byName.find(name);
    if (it == byName.end() || it->second->type != tz::RegType::kDword) return fallback;
    return static_cast<int32_t>(it->second->dword);
  };
  // Fetched once, since it serves for every password in the loop.
  const std::string keyText = GetServerKeyText();
  for (int32_t i = 0; i < std::min(count, kMaxServers); ++i) {
    ServerEntry entry;
    entry.name = text(Numbered("Server %04d", i));
    // A gap is skipped and does not end the list. With a count of 3 and slot 1 unnamed, slots 0
    // and 2 are returned as entries 0 and 1, so a position in the result need not be the slot
    // number.
    if (entry.name.empty()) continue;
    entry.port = number(Numbered("ServerPort %04d", i), kDefaultPort);
    entry.userId = text(Numbered("ServerUserID %04d", i));
    const std::string hex = text(Numbered("ServerPassword %04d", i));
    // No stored text means no remembered password, and nothing is passed to the decoder.
    entry.password = hex.empty() ? std::string() : DecodePasswordText(keyText, hex);
    entries.push_back(std::move(entry));
  }
  return entries;
}

void CManagerSettings::ReadServers(SavedServers* servers) const {
  *servers = SavedServers{};
  // The temporary vector lives until the loop ends and nobody else uses it, so its strings can be
  // moved out.
  for (ServerEntry& entry : ReadServerEntries()) {
    servers->names.push_back(std::move(entry.name));
    servers->ports.push_back(entry.port);
    servers->userIds.push_back(std::move(entry.userId));
    servers->passwords.push_back(std::move(entry.password));
  }
}

// The names set the number of entries. A shorter companion list leaves the stored values of the
// remaining slots untouched, so callers should pass four lists of equal length.
void CManagerSettings::WriteServers(const SavedServers& servers) const {
  const std::string keyText = GetServerKeyText();
  // ReadServerEntries looks at no slot from this count upward. After a list of five is replaced by
  // one of three, the values numbered 0003 and 0004 are no longer read.
  m_store.SetSettingDword(kServers, kNumberOfServers, static_cast<int32_t>(servers.names.size()));
  for (size_t i = 0; i < servers.names.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    m_store.SetSettingString(kServers, Numbered("Server %04d", index), servers.names[i]);
    if (i < servers.ports.size()) {
      m_store.SetSettingDword(kServers, Numbered("ServerPort %04d", index), servers.ports[i]);
    }
    if (i < servers.userIds.size()) {
      m_store.SetSettingString(kServers, Numbered("ServerUserID %04d", index), servers.userIds[i]);
    }
    if (i < servers.passwords.size()) {
      // Enciphered with the same key text that ReadServerEntries decodes with; the two must change
      // together.
      m_store.SetSettingPassword(kServers, Numbered("ServerPassword %04d", index), keyText,
                                 servers.passwords[i]);
    }
  }
}

// The last entry is the current server. This getter and the three below each read and decode the
// whole list again; a caller that needs several fields from one consistent state should use
// ReadServers.
std::string CManagerSettings::GetCurrentServer() const {
  const auto entries = ReadServerEntries();
  return entries.empty() ? std::string() : entries.back().name;
}
int32_t CManagerSettings::GetCurrentServerPort() const {
  const auto entries = ReadServerEntries();
  // The default port also stands in when the list is empty, whereas the name, user ID and password
  // are then empty texts.
  return entries.empty() ? kDefaultPort : entries.back().port;
}
std::string CManagerSettings::GetCurrentServerUserID() const {
  const auto entries = ReadServerEntries();
  return entries.empty() ? std::string() : entries.back().userId;
}
std::string CManagerSettings::GetCurrentServerPassword() const {
  const auto entries = ReadServerEntries();
  return entries.empty() ? std::string() : entries.back().password;
}

void CManagerSettings::MoveNewestServerToOldest() const {
  SavedServers servers;
  ReadServers(&servers);
  // With fewer than two entries there is no order to change, and the registry is not written. The
  // test also covers the rotation below, which steps one past the start and needs a non-empty
  // list.
  if (servers.names.size() < 2) return;
  // Reverse iterators make this a rotation to the right: A, B, C becomes C, A, B, and B is then
  // the current server. All four lists must turn alike, or a server would get another one's port
  // or password.
  auto rotate = [](auto& list) { std::rotate(list.rbegin(), list.rbegin() + 1, list.rend()); };
  rotate(servers.names);
  rotate(servers.ports);
  rotate(servers.userIds);
  rotate(servers.passwords);
  WriteServers(servers);
}

// Position.
void CManagerSettings::SaveWindowPosition(const TzRect& rect) const {
  m_store.SetSettingDword(kPosition, "Left", rect.left);
  m_store.SetSettingDword(kPosition, "Top", rect.top);
  m_store.SetSettingDword(kPosition, "Right", rect.right);
  m_store.SetSettingDword(kPosition, "Bottom", rect.bottom);
}
// Each edge falls back on its own, so `rect` must hold usable values before the call.
void CManagerSettings::LoadWindowPosition(TzRect* rect) const {
  rect->left = m_store.GetSettingDword(kPosition, "Left", rect->left);
  rect->top = m_store.GetSettingDword(kPosition, "Top", rect->top);
  rect->right = m_store.GetSettingDword(kPosition, "Right", rect->right);
  rect->bottom = m_store.GetSettingDword(kPosition, "Bottom", rect->bottom);
}

bool CManagerSettings::GetToolBarState(std::string* bytes) const {
  // The arrangement is raw bytes, so it is read straight from the registry; SectionKey gives the
  // key where this store keeps the section.
  return tz::Registry::GetBinary(tz::RegRoot::kUsers, m_store.SectionKey(kToolBar), "Settings", bytes);
}
void CManagerSettings::SetToolBarState(const std::string& bytes) const {
  tz::Registry::SetBinary(tz::RegRoot::kUsers, m_store.SectionKey(kToolBar), "Settings", bytes);
}

std::string CManagerSettings::GetMostRecentServer(int32_t entry) const {
  // The number is not padded here: entry 1 is "Server 1", unlike the "Server 0001" style of the
  // saved server list.
  return m_store.GetSettingString(kMostRecent, Numbered("Server %d", entry), std::string());
}
void CManagerSettings::SetMostRecentServer(int32_t entry, const std::string& name) const {
  // The value name is never empty here, so this call cannot reach the branch of WriteString that
  // deletes the section.
  WriteString(kMostRecent, Numbered("Server %d", entry), name);
}

void CManagerSettings::WriteString(const std::string& section, const std::string& value,
                                   const std::string& text) const {
  // The test is on the value's name, not on its text: an empty text is stored like any other, but
  // an empty name removes the section's key with the values in it.
  if (value.empty()) {
    tz::Registry::DeleteKey(tz::RegRoot::kUsers, m_store.SectionKey(section));
    return;
  }
  m_store.SetSettingString(section, value, text);
}

std::string CManagerSettings::GetLoginKeyText() const {
  return m_store.GetKeyText(kLoginKeyText);
}
// Both WriteServers and ReadServerEntries ask for this text. If it differs between a write and a
// later read, the saved passwords no longer decode to what was entered.
std::string CManagerSettings::GetServerKeyText() const {
  return m_store.GetKeyText(kServerKeyText);
}
