/*
 * Holds state shared by session and windows and keeps the saved server list in step with logins.
 * SetPasswordToRemember parks a password with its engine name, and OnLoginAccepted saves it once
 * that engine accepts it as the current password. Both login handlers reread the saved servers,
 * edit the first entry whose name matches and write the set back. Calls that reach the windows go
 * through hooks and do nothing while none is installed.
 */
#include "TzOrrery/session/TzOrreryAppBase.h"

#include <QCoreApplication>

#include <utility>

#include "TzOrrery/session/HostAddress.h"
#include "TzOrrery/session/HostLookup.h"
#include "TzOrrery/session/ServerMruList.h"
#include "TzOrrery/session/TzShellSeams.h"
#include "common/records/TzObject.h"
#include "common/records/VersionText.h"

namespace {

// Help ids of the dialog range, and the main window's own id in it.
constexpr uint32_t kDialogHelpBase = 0x20000;
constexpr uint32_t kDialogHelpEnd = 0x2FFFF;
constexpr uint32_t kMainWindowHelpId = 0x20080;

}  // namespace

CTzOrreryAppBase::CTzOrreryAppBase() = default;

CTzOrreryAppBase::~CTzOrreryAppBase() {
  // Drops the lookup while the address member its callback writes to is still alive.
  m_localLookup.reset();
}

void CTzOrreryAppBase::FindLocalIdentity() {
  m_localHostName = ReadLocalHostName();
  m_localAddress.clear();
  // A repeated call starts afresh: with an empty host name, both the address and the lookup stay
  // empty.
  m_localLookup.reset();
  if (m_localHostName.empty()) return;
  // The window must not wait for a name server at start either.
  m_localLookup = std::make_unique<CHostLookup>(
      m_localHostName, [this](const std::string& dotted) { m_localAddress = dotted; });
  // Covers a lookup that has already ended when its constructor returns.
  if (m_localLookup->IsDone()) m_localAddress = m_localLookup->GetAddress();
}

std::string CTzOrreryAppBase::GetVersionText() const {
  return ::GetVersionText();
}

void CTzOrreryAppBase::BringForward() const {
  if (m_bringForward) m_bringForward();
}

void CTzOrreryAppBase::OpenRecordDialog(CTzMachineItem& node, std::unique_ptr<CTzObject> record,
                                        RecordAccepted accepted) const {
  if (m_recordDialog) m_recordDialog(node, std::move(record), std::move(accepted));
}

void CTzOrreryAppBase::ReportError(int32_t, int32_t, const std::string&) {}

void CTzOrreryAppBase::Quit() {
  // Set before the loops are told to end, so code that resumes as they unwind already sees it.
  m_quitting = true;
  QCoreApplication::quit();
}

bool CTzOrreryAppBase::TakeAddressRangeStart() {
  const bool start = m_addressRangeStart;
  m_addressRangeStart = false;
  return start;
}

void CTzOrreryAppBase::AddToRecentFileList(const std::string& name) {
  if (!m_mruList) return;
  m_mruList->Add(name);
  // Written at once, so that a program that does not end normally keeps it too.
  m_mruList->WriteList();
}

void CTzOrreryAppBase::SetPasswordToRemember(std::string engineName, std::string password) {
  m_rememberEngine = std::move(engineName);
  m_rememberPassword = std::move(password);
}

void CTzOrreryAppBase::OnLoginAccepted(const std::string& engineName) {
  // Only the login that sent the password to remember: a later one with another password
  // (a recent engine's saved one) does not save it.
  if (m_rememberEngine.empty() || engineName != m_rememberEngine || m_currentPassword != m_rememberPassword)
    return;
  SavedServers servers;
  m_settings.ReadServers(&servers);
  for (size_t i = 0; i < servers.names.size(); ++i) {
    if (servers.names[i] != engineName) continue;
    // The lists run in parallel, but passwords may be the shorter: with three names and one
    // password, a match at index 2 grows it to three, leaving index 1 empty.
    if (servers.passwords.size() <= i) servers.passwords.resize(i + 1);
    servers.passwords[i] = m_rememberPassword;
    m_settings.WriteServers(servers);
    break;
  }
  // Forgotten even when no saved server bears the name.
  m_rememberEngine.clear();
  m_rememberPassword.clear();
}

void CTzOrreryAppBase::OnEngineLoginChanged(const std::string& engineName, const std::string& userId,
                                            const std::optional<std::string>& password) {
  // An empty password counts only beside an empty user ID: "" with "ann" changes nothing, "" with
  // "" clears the current password.
  const bool passwordTaken = password && (!password->empty() || userId.empty());
  if (passwordTaken) m_currentPassword = *password;
  SavedServers servers;
  m_settings.ReadServers(&servers);
  for (size_t i = 0; i < servers.names.size(); ++i) {
    if (servers.names[i] != engineName) continue;
    if (servers.userIds.size() <= i) servers.userIds.resize(i + 1);
    servers.userIds[i] = userId;
    // A password the user did not ask to remember stays unsaved.
    if (passwordTaken && i < servers.passwords.size() && !servers.passwords[i].empty())
      servers.passwords[i] = *password;
    m_settings.WriteServers(servers);
    break;
  }
}

void CTzOrreryAppBase::SetMruSize(int32_t size) {
  m_settings.SetMruSize(size);
  // The old list is written before it is dropped, because its successor reads from the same
  // settings.
  if (m_mruList) m_mruList->WriteList();
  m_mruList.reset();
  if (size > 0) {
    m_mruList = std::make_unique<CServerMruList>(m_settings, size);
    m_mruList->ReadList();
  }
  OnRecentListReplaced();
}

void CTzOrreryAppBase::WinHelp(uint32_t contextId) {
  // For example, 0x20081 becomes 0x81, while an id outside the range passes unchanged.
  if (contextId >= kDialogHelpBase && contextId <= kDialogHelpEnd) {
    if (contextId == kMainWindowHelpId) return;
    contextId -= kDialogHelpBase;
  }
  CTzShellSeams::ShowHelp(contextId);
}
