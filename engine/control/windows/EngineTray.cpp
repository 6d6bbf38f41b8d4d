/*
 * Keeps one desktop icon in step with the tray setting and the monitor link, and launches the
 * manager program. The setting and the link are read anew at each decision, so nothing here caches
 * whether the icon should show. SetOwner has to come first: putting up an icon fails without an
 * owner, and the click handler is handed over when the icon is created. Release drops the icon,
 * the owner and the handler together.
 */
#include "engine/control/windows/EngineTray.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <utility>

#include "engine/control/settings/EngineSettings.h"
#include "engine/seams/EngineStrings.h"
#include "platform/core/StringTable.h"

CEngineTray::CEngineTray(const CEngineSettings& settings, std::function<bool()> monitorLinkConnected)
    : m_settings(settings),
      m_monitorLinkConnected(std::move(monitorLinkConnected)),
      m_factory(&CreateSystemTrayIcon) {}

CEngineTray::~CEngineTray() = default;

void CEngineTray::SetOwner(QWidget* owner, ClickHandler onClick) {
  m_owner = owner;
  m_onClick = std::move(onClick);
}

void CEngineTray::Release() {
  if (m_icon) {
    m_icon->Remove();
    m_icon.reset();
  }
  m_owner = nullptr;
  m_onClick = nullptr;
}

// Without a link callback, mode 2 counts the link as down and shows the icon.
bool CEngineTray::ShowsIcon() const {
  const int32_t mode = m_settings.Get(EngineDword::kShowSystemTrayIcon);
  return mode == 1 || (mode == 2 && !(m_monitorLinkConnected && m_monitorLinkConnected()));
}

bool CEngineTray::AddTrayIcon() {
  if (ShowsIcon() && m_icon && m_icon->IsShown()) return true;
  return AddWithTip(tz::LoadString(engine_strings::kTipInitializing));
}

bool CEngineTray::AddWithTip(const std::string& tip) {
  // True here means that there is nothing to do, so callers don't take a hidden icon for a
  // failure.
  if (!ShowsIcon()) return true;
  if (!m_owner) return false;
  if (!m_icon) {
    m_icon = m_factory ? m_factory(m_owner) : nullptr;
    if (!m_icon) return false;
    m_icon->SetClickHandler(m_onClick);
  }
  return m_icon->Add(tip);
}

void CEngineTray::RemoveTrayIcon() {
  // Only the display goes; the object stays with its click handler, and a later add uses it again.
  if (m_icon) m_icon->Remove();
}

bool CEngineTray::SetTrayTip(const std::string& text) {
  if (!ShowsIcon()) return true;
  if (m_icon && m_icon->SetTip(text)) return true;
  // The desktop lost the icon (its shell restarted): put it up again with this tip.
  return AddWithTip(text);
}

void CEngineTray::FollowMonitorLink() {
  if (m_settings.Get(EngineDword::kShowSystemTrayIcon) != 2) return;
  if (m_monitorLinkConnected && m_monitorLinkConnected()) {
    RemoveTrayIcon();
  } else {
    AddTrayIcon();
  }
}

bool CEngineTray::StartManager(const std::vector<std::string>& arguments,
                               const std::string& hostFolder) const {
  const std::string program = m_managerProgram.empty() ? hostFolder + "/TzManager" : m_managerProgram;
  if (program.empty() || program[0] != '/') return false;
  const QFileInfo info(QString::fromStdString(program));
  if (!info.isFile() || !info.isExecutable()) return false;
  QStringList args;
  for (const std::string& argument : arguments) args << QString::fromStdString(argument);
  // Detached, the manager keeps running after the engine ends; true tells only that it was
  // started.
  return QProcess::startDetached(QString::fromStdString(program), args);
}
