#include "engine/control/app/TzEngineApp.h"

#include <QFileInfo>
#include <QProcess>

#include "common/records/TextFormat.h"
#include "engine/control/app/TzEngineWnd.h"
#include "engine/control/dialer/LnmMonitorSocket.h"
#include "engine/seams/EngineStrings.h"
#include "platform/core/StringTable.h"

// The tray icon's tip, the link to the link monitor that may stand in for the icon, and the
// start of the manager from the tray: the engine's side of CEngineTray and
// CMonitorLinkKeeper.

namespace es = engine_strings;

CLnmMonitorSocket::Hooks CTzEngineApp::MonitorLinkHooks() {
  CLnmMonitorSocket::Hooks hooks;
  hooks.name = tz::LoadString(es::kAppTitle);
  hooks.linkChanged = [this] { OnMonitorLinkChanged(); };
  hooks.buildMenu = [this](CMenuItemList& items) {
    if (m_mainWindow) m_mainWindow->BuildTrayMenu(items);
  };
  hooks.runCommand = [this](int32_t commandId) {
    if (m_mainWindow) m_mainWindow->PostMenuCommand(commandId);
  };
  return hooks;
}

void CTzEngineApp::ReconnectMonitorLink() {
  m_monitorLinks.DropFailed();
  // Nothing new once the engine has stopped; before its start-up reaches the link, a tick
  // that comes early (a start-up box runs the loop) makes it.
  if (!m_stopped.load()) m_monitorLinks.Open();
}

void CTzEngineApp::OnMonitorLinkChanged() {
  // In tray mode 2 the icon shows only while the link is down.
  if (m_stopped.load() || !m_monitorLinks.HasLink()) return;
  m_tray.FollowMonitorLink();
}

std::string CTzEngineApp::TrayTipText() const {
  if (m_initializing.load()) return tz::LoadString(es::kTipInitializing);
  uint32_t state = es::kStateShuttingDown;
  if (!m_shuttingDown.load()) state = IsProxyListening() ? es::kStateRunning : es::kStateNotListening;
  return FormatText(tz::LoadString(es::kTipState),
                    {tz::LoadString(es::kUsersUnlimited), tz::LoadString(state)});
}

bool CTzEngineApp::StartManager(const std::vector<std::string>& arguments) {
  // A manager on this computer is connected already: it comes to the front instead.
  if (m_managers.WakeLocalManager()) return true;
  return m_tray.StartManager(arguments, HostProgramFolder());
}
