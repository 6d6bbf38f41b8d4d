#pragma once

#include "engine/control/windows/ControlWindowsScope.h"

#include <QPoint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/control/windows/TrayIcon.h"

class CEngineSettings;
class QWidget;

// The engine's notification-area icon with its tip, shown as ShowSystemTrayIcon says: 0
// never, 1 always, 2 only while the link to the link monitor is down (the monitor's menu
// carries the engine's rows then). Also starts the manager program for the tray's rows.
//
// Engine thread only. The icon exists only while its owner (the main window) does.
class CEngineTray {
 public:
  using ClickHandler = std::function<void(ITrayIcon::Click, QPoint)>;

  // `monitorLinkConnected` answers whether the link to the link monitor is up now.
  CEngineTray(const CEngineSettings& settings, std::function<bool()> monitorLinkConnected);
  ~CEngineTray();
  CEngineTray(const CEngineTray&) = delete;
  CEngineTray& operator=(const CEngineTray&) = delete;

  // The window that owns the icon, and what a click on the icon does.
  void SetOwner(QWidget* owner, ClickHandler onClick);
  // The owner goes: the icon is taken away and freed.
  void Release();

  // The mode and the link say the icon shows now.
  bool ShowsIcon() const;
  // Puts the icon up with the "initializing" tip unless it shows already (it then keeps its
  // tip, as the desktop does for an icon it shows); true when nothing is to show.
  bool AddTrayIcon();
  void RemoveTrayIcon();
  // True when the tip was set, or nothing is to show; a lost icon is put up again with it.
  bool SetTrayTip(const std::string& text);
  // The link to the link monitor was connected or failed: in mode 2 the icon shows only
  // while it is down.
  void FollowMonitorLink();

  ITrayIcon* Icon() const { return m_icon.get(); }
  // Tests replace the desktop's icon.
  void SetFactory(TrayIconFactory factory) { m_factory = std::move(factory); }

  // Starts the manager program (the one set, else TzManager in `hostFolder`); false when
  // it is not an executable file given by an absolute path, or did not start.
  bool StartManager(const std::vector<std::string>& arguments, const std::string& hostFolder) const;
  void SetManagerProgram(std::string absolutePath) { m_managerProgram = std::move(absolutePath); }

 private:
  bool AddWithTip(const std::string& tip);

  const CEngineSettings& m_settings;
  std::function<bool()> m_monitorLinkConnected;
  QWidget* m_owner = nullptr;
  ClickHandler m_onClick;
  TrayIconFactory m_factory;
  std::unique_ptr<ITrayIcon> m_icon;
  std::string m_managerProgram;
};
