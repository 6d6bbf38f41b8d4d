#include "engine/control/TzEngineApp.h"

#include <QFileInfo>
#include <QProcess>

#include "common/records/TextFormat.h"
#include "engine/control/LnmMonitorSocket.h"
#include "engine/control/TzEngineWnd.h"
#include "engine/seams/EngineStrings.h"
#include "platform/core/StringTable.h"

// The tray icon with its tip, the link to the link monitor that may stand in for it, and
// the start of the manager from the tray.

namespace es = engine_strings;

bool CTzEngineApp::TrayModeShowsIcon() const {
  const int32_t mode = m_settings.Get(EngineDword::kShowSystemTrayIcon);
  // Mode 2 shows the icon only while the link to the link monitor is down.
  return mode == 1 || (mode == 2 && !IsMonitorLinkConnected());
}

bool CTzEngineApp::IsMonitorLinkConnected() const {
  return m_monitorLink && m_monitorLink->IsConnected();
}

void CTzEngineApp::CreateMonitorLink() {
  CLnmMonitorSocket::Hooks hooks;
  hooks.name = tz::LoadString(es::kAppTitle);
  hooks.linkChanged = [this] { OnMonitorLinkChanged(); };
  hooks.buildMenu = [this](CMenuItemList& items) {
    if (m_mainWindow) m_mainWindow->BuildTrayMenu(items);
  };
  hooks.runCommand = [this](int32_t commandId) {
    if (m_mainWindow) m_mainWindow->PostMenuCommand(commandId);
  };
  m_monitorLink = std::make_unique<CLnmMonitorSocket>(std::move(hooks),
                                                      CLnmMonitorSocket::ReadAppPort(m_monitorFallbackPort));
  // The link reports nothing while it is being made; a connect that failed at once shows
  // the icon now.
  OnMonitorLinkChanged();
}

void CTzEngineApp::ReconnectMonitorLink() {
  std::erase_if(m_retiredLinks,
                [](const std::unique_ptr<CLnmMonitorSocket>& link) { return !link->IsHandling(); });
  if (m_monitorLink && m_monitorLink->IsFailed()) {
    if (m_monitorLink->IsHandling()) {
      m_retiredLinks.push_back(std::move(m_monitorLink));
    } else {
      m_monitorLink.reset();
    }
  }
  // Nothing new once the engine has stopped; before its start-up reaches the link, a tick
  // that comes early (a start-up box runs the loop) makes it.
  if (!m_monitorLink && !m_stopped.load()) CreateMonitorLink();
}

void CTzEngineApp::DeleteMonitorLinks() {
  if (m_monitorLink) {
    m_monitorLink->Close();
    m_retiredLinks.push_back(std::move(m_monitorLink));
  }
  // A link whose notice is still being handled cannot go now: it is closed and stays among
  // the retired ones, to be freed with the application object.
  std::erase_if(m_retiredLinks,
                [](const std::unique_ptr<CLnmMonitorSocket>& link) { return !link->IsHandling(); });
}

void CTzEngineApp::OnMonitorLinkChanged() {
  if (m_stopped.load() || !m_monitorLink) return;
  if (m_settings.Get(EngineDword::kShowSystemTrayIcon) != 2) return;
  if (m_monitorLink->IsConnected()) {
    RemoveTrayIcon();
  } else {
    AddTrayIcon();
  }
}

bool CTzEngineApp::AddTrayIcon() {
  // An icon that is up already keeps its tip, as the desktop keeps it when asked to add
  // an icon it shows.
  if (TrayModeShowsIcon() && m_trayIcon && m_trayIcon->IsShown()) return true;
  return AddTrayIconWithTip(tz::LoadString(es::kTipInitializing));
}

bool CTzEngineApp::AddTrayIconWithTip(const std::string& tip) {
  if (!TrayModeShowsIcon()) return true;
  if (!m_mainWindow) return false;
  if (!m_trayIcon) {
    m_trayIcon = m_trayFactory(m_mainWindow);
    if (!m_trayIcon) return false;
    CTzEngineWnd* window = m_mainWindow;
    m_trayIcon->SetClickHandler(
        [window](ITrayIcon::Click click, QPoint at) { window->OnTrayClick(click, at); });
  }
  return m_trayIcon->Add(tip);
}

void CTzEngineApp::RemoveTrayIcon() {
  if (m_mainWindow && m_trayIcon) m_trayIcon->Remove();
}

bool CTzEngineApp::SetTrayTip(const std::string& text) {
  if (!TrayModeShowsIcon()) return true;
  if (m_trayIcon && m_trayIcon->SetTip(text)) return true;
  // The desktop lost the icon (its shell restarted): put it up again with this tip.
  return AddTrayIconWithTip(text);
}

std::string CTzEngineApp::TrayTipText() const {
  if (m_initializing.load()) return tz::LoadString(es::kTipInitializing);
  uint32_t state = es::kStateShuttingDown;
  if (!m_shuttingDown.load()) state = IsProxyListening() ? es::kStateRunning : es::kStateNotListening;
  return FormatText(tz::LoadString(es::kTipState),
                    {tz::LoadString(es::kUsersUnlimited), tz::LoadString(state)});
}

bool CTzEngineApp::UpdateTrayTip() {
  return SetTrayTip(TrayTipText());
}

bool CTzEngineApp::StartManager(const std::vector<std::string>& arguments) {
  // A manager on this computer is connected already: it comes to the front instead.
  if (WakeLocalManager()) return true;
  const std::string program =
      m_managerProgram.empty() ? HostProgramFolder() + "/TzManager" : m_managerProgram;
  if (program.empty() || program[0] != '/') return false;
  const QFileInfo info(QString::fromStdString(program));
  if (!info.isFile() || !info.isExecutable()) return false;
  QStringList args;
  for (const std::string& argument : arguments) args << QString::fromStdString(argument);
  return QProcess::startDetached(QString::fromStdString(program), args);
}
