#pragma once

#include "LNM/monitor/tray/MonitorTrayScope.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include "LNM/monitor/tray/MonitorIcons.h"
#include "LNM/monitor/tray/MonitorTrayIcon.h"
#include "LNM/shared/MonitorCodes.h"

// The monitor's notification-area icon: the desktop's icon (made by a factory that a test
// may replace), the picture and tip it shows now, the dialing and traffic animations that
// choose the picture, and the open windows that show the same picture as their own.
class CMonitorTray {
 public:
  using Factory = std::function<std::unique_ptr<IMonitorTrayIcon>()>;
  using ClickHandler = std::function<void(ITrayIcon::Click click, QPoint at)>;

  // What the picture follows: the status word and the last change of the traffic counters.
  struct LinkState {
    int32_t status = 0;
    bool sawTraffic = false;
    uint32_t lastTrafficTime = 0;
  };

  // The picture reads the status word's bits (link_status, LNM/shared/MonitorCodes.h).
  static constexpr uint32_t kTrafficShowMs = 1000;
  static constexpr uint32_t kActivityFrameMs = 200;
  static constexpr uint32_t kDialBlinkMs = 500;

  void SetFactory(Factory factory) { m_factory = std::move(factory); }

  // The picture for `state` now: connected (with the traffic cycle for a second after the
  // counters changed), offline, unavailable, or the dialing blink. Each call may move an
  // animation on.
  int StateIconId(const LinkState& state);

  // Makes the desktop's icon (once) and adds it with the picture and `tip`. The icon counts
  // as added whether or not the desktop took it: the next change adds it again.
  bool Add(const LinkState& state, const std::string& tip, ClickHandler onClick);
  // The picture for `state` and `tip` on the icon, and the picture to the open windows;
  // the icon is added again where the desktop lost it. False before Add or when it failed.
  bool Modify(const LinkState& state, const std::string& tip);
  // Modify when the picture or the tip differs from what is shown; otherwise the shown
  // picture goes to the open windows and the result is false.
  bool Refresh(const LinkState& state, const std::string& tip);
  void Remove();
  // A message by the icon, where the desktop shows them.
  bool ShowMessage(const std::string& title, const std::string& text);

  // A window that shows the picture as its own while it is open; it may go at any time.
  void RegisterIconWindow(QWidget* window);
  size_t IconWindowCount() const;

  IMonitorTrayIcon* Icon() const { return m_icon.get(); }
  int ShownIcon() const { return m_shownIcon; }
  bool IconAdded() const { return m_iconAdded; }

 private:
  void PushIcon(int iconId);

  Factory m_factory;
  std::unique_ptr<IMonitorTrayIcon> m_icon;
  int m_shownIcon = -1;
  std::string m_shownTip;
  bool m_iconAdded = false;
  uint32_t m_dialBlinkTime = 0;
  int m_dialBlinkIcon = monitor_icons::kActivity;
  uint32_t m_activityFrameTime = 0;
  int m_activityFrameIcon = monitor_icons::kActivity;
  int m_activityFrameIndex = -1;
  std::vector<QPointer<QWidget>> m_iconWindows;
};
