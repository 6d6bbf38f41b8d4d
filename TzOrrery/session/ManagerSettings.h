#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <cstdint>
#include <string>
#include <vector>

#include "common/settings/SettingsStore.h"

// A window rectangle in screen coordinates.
struct TzRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// The engines the manager knows, oldest first; the last one is the newest, the one it
// connects to. The four lists run in step.
struct SavedServers {
  std::vector<std::string> names;
  std::vector<int32_t> ports;
  std::vector<std::string> userIds;
  std::vector<std::string> passwords;  // in clear here; enciphered in the registry
};

// The manager's own settings (not the engine's): values under its base key in HKEY_USERS,
// one subkey per section, read when needed. A read of a missing value writes its default
// back, so after a first run every value exists. The settings are the same for every user
// of the computer.
class CManagerSettings {
 public:
  static constexpr int32_t kDefaultPort = 913;
  // The update page's host when the setting names none; also the host no site may ban.
  static constexpr char kDefaultUpdateServer[] = "updates.example.invalid";

  CManagerSettings();

  // View.
  int32_t GetTooltips() const;
  void SetTooltips(int32_t on) const;
  int32_t GetLastSelected() const;
  int32_t GetLastSelectedSub() const;
  // The two are always written together.
  void SetLastSelected(int32_t type, int32_t sub) const;
  // "Expand%02d": `defaultExpanded` is 0 for the nodes created collapsed, 1 for the others.
  int32_t GetExpand(int32_t type, int32_t defaultExpanded) const;
  void SetExpand(int32_t type, int32_t expanded) const;
  int32_t GetShadedTitle() const;
  void SetShadedTitle(int32_t on) const;
  int32_t GetShowServerNameFirst() const;
  void SetShowServerNameFirst(int32_t on) const;
  int32_t GetListStyle() const;
  void SetListStyle(int32_t style) const;
  int32_t GetSplitterColumnWidth() const;
  void SetSplitterColumnWidth(int32_t width) const;
  int32_t GetStatusBarVisible() const;
  void SetStatusBarVisible(int32_t on) const;
  int32_t GetToolBarVisible() const;
  void SetToolBarVisible(int32_t on) const;
  int32_t GetButtonsInMenu() const;
  void SetButtonsInMenu(int32_t on) const;
  // "FlatToolBar Default": a negative stored value is replaced by the flat-toolbar test
  // (which every Qt style passes, so 1) and written.
  int32_t GetFlatToolBarDefault() const;
  int32_t GetFlatToolBar() const;
  void SetFlatToolBar(int32_t on) const;
  int32_t GetShowMax() const;
  void SetShowMax(int32_t on) const;

  // View\<list name>.
  int32_t GetArrangeBy(const std::string& list) const;
  void SetArrangeBy(const std::string& list, int32_t key) const;
  int32_t GetAutoArrange(const std::string& list) const;
  void SetAutoArrange(const std::string& list, int32_t on) const;
  int32_t GetSortReversed(const std::string& list) const;
  void SetSortReversed(const std::string& list, int32_t on) const;
  int32_t GetColumnOrder(const std::string& list, int32_t column, int32_t defaultOrder) const;
  void SetColumnOrder(const std::string& list, int32_t column, int32_t order) const;
  int32_t GetColumnWidth(const std::string& list, int32_t column, int32_t defaultWidth) const;
  void SetColumnWidth(const std::string& list, int32_t column, int32_t width) const;

  // Settings.
  int32_t GetAlwaysOnTop() const;
  void SetAlwaysOnTop(int32_t on) const;
  // The folder last used for an ad-database import, ending with its separator; the default
  // is this user's temporary folder. The setter takes a file path and keeps its folder.
  std::string GetAdImportDir() const;
  void SetAdImportDir(const std::string& filePath) const;
  // Where users report ads that got through ("AdReportAddress", a mail address) and the page
  // that offers the newest ad database ("AdDownloadPage").
  std::string GetAdReportAddress() const;
  // The host that the site dialog refuses to ban (Settings "ProtectedHost").
  std::string GetProtectedHost() const;
  std::string GetAdDownloadPage() const;
  int32_t GetMaster() const;

  // Setup.
  int32_t GetWhenStarting() const;
  void SetWhenStarting(int32_t policy) const;
  int32_t GetMruSize() const;
  void SetMruSize(int32_t size) const;

  // Servers.
  void ReadServers(SavedServers* servers) const;
  void WriteServers(const SavedServers& servers) const;
  std::string GetCurrentServer() const;
  int32_t GetCurrentServerPort() const;
  std::string GetCurrentServerUserID() const;
  std::string GetCurrentServerPassword() const;
  // After a quit while connecting: the newest engine becomes the oldest, so that the next
  // start does not hang on it again, and keeps its port, user ID and password.
  void MoveNewestServerToOldest() const;

  // Position.
  void SaveWindowPosition(const TzRect& rect) const;
  // `rect` gives the defaults and receives the stored values.
  void LoadWindowPosition(TzRect* rect) const;

  // The toolbar's saved arrangement (ToolBar "Settings", binary); false when none is saved.
  bool GetToolBarState(std::string* bytes) const;
  void SetToolBarState(const std::string& bytes) const;

  // Most Recent Servers: entry 1 is the newest.
  std::string GetMostRecentServer(int32_t entry) const;
  void SetMostRecentServer(int32_t entry, const std::string& name) const;

  // Writes a text value; with no value name, deletes the whole section instead.
  void WriteString(const std::string& section, const std::string& value, const std::string& text) const;

  // The key texts of the login request and of the remembered server passwords.
  std::string GetLoginKeyText() const;
  std::string GetServerKeyText() const;

  const CSettingsStore& Store() const { return m_store; }

 private:
  struct ServerEntry;
  std::vector<ServerEntry> ReadServerEntries() const;

  CSettingsStore m_store;
};
