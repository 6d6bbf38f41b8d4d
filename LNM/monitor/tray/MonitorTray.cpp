/*
 * Keeps the notification-area icon and the icons of registered windows on one picture, chosen from
 * the link's status word and recent traffic. StateIconId picks the picture and moves the
 * animations on by the clock. Add comes first, then Refresh is called repeatedly and goes on to
 * Modify when picture or tip differs from what was last shown.
 */
#include "LNM/monitor/tray/MonitorTray.h"

#include <algorithm>
#include <iterator>

#include "platform/core/Clock.h"

int CMonitorTray::StateIconId(const LinkState& state) {
  // At 200 ms a frame this is two flashes and a longer rest, one second in all.
  static constexpr int kCycle[] = {monitor_icons::kActivity, monitor_icons::kConnected,
                                   monitor_icons::kActivity, monitor_icons::kConnected,
                                   monitor_icons::kConnected};
  const uint32_t now = tz::Tick();
  if (state.status & link_status::kOnline) {
    // Without sawTraffic, a lastTrafficTime of 0 is merely its default and not a time.
    if (!state.sawTraffic || tz::TickDiff(now, state.lastTrafficTime) >= kTrafficShowMs)
      return monitor_icons::kConnected;
    // Calls within 200 ms get the same frame. The index starts at -1, so the first call moves to
    // frame 0 at once.
    if (m_activityFrameIndex >= 0 && tz::TickDiff(now, m_activityFrameTime) < kActivityFrameMs)
      return m_activityFrameIcon;
    m_activityFrameIndex = (m_activityFrameIndex + 1) % static_cast<int>(std::size(kCycle));
    m_activityFrameIcon = kCycle[m_activityFrameIndex];
    m_activityFrameTime = now;
    return m_activityFrameIcon;
  }
  if (state.status & link_status::kOffline) return monitor_icons::kOffline;
  if ((state.status & link_status::kDialing) == 0) return monitor_icons::kUnavailable;
  // The picture from before the switch is returned, so a blink shows from the next call on.
  const int icon = m_dialBlinkIcon;
  if (tz::TickDiff(now, m_dialBlinkTime) >= kDialBlinkMs) {
    m_dialBlinkIcon =
        m_dialBlinkIcon == monitor_icons::kActivity ? monitor_icons::kOffline : monitor_icons::kActivity;
    m_dialBlinkTime = now;
  }
  return icon;
}

bool CMonitorTray::Add(const LinkState& state, const std::string& tip, ClickHandler onClick) {
  if (!m_icon) {
    m_icon = m_factory ? m_factory() : CreateMonitorSystemTrayIcon();
    // The handler is set when the icon is made. A later Add with the icon still there ignores its
    // onClick.
    if (m_icon) m_icon->SetClickHandler(std::move(onClick));
  }
  const int icon = StateIconId(state);
  bool added = false;
  if (m_icon) {
    m_icon->SetImage(icon);
    added = m_icon->Add(tip);
  }
  // After a refusal the old values stay, so a Refresh that differs from them tries again through
  // Modify.
  if (added) {
    m_shownIcon = icon;
    m_shownTip = tip;
  }
  // The desktop may take the icon later: the next change adds it again.
  m_iconAdded = true;
  return added;
}

bool CMonitorTray::Modify(const LinkState& state, const std::string& tip) {
  if (!m_iconAdded || !m_icon) return false;
  const int icon = StateIconId(state);
  PushIcon(icon);
  bool done = m_icon->SetImage(icon) && m_icon->SetTip(tip);
  // The desktop lost the icon (its panel restarted): add it again.
  if (!done) done = m_icon->Add(tip);
  if (done) {
    m_shownIcon = icon;
    m_shownTip = tip;
  }
  return done;
}

bool CMonitorTray::Refresh(const LinkState& state, const std::string& tip) {
  const int icon = StateIconId(state);
  // Some words share a picture (a dial that ends offline may end on the picture it had):
  // the tip still follows the word.
  if (m_iconAdded && (icon != m_shownIcon || tip != m_shownTip)) return Modify(state, tip);
  // Before Add, the picture is still tracked for the windows.
  if (!m_iconAdded) m_shownIcon = icon;
  PushIcon(m_shownIcon);
  return false;
}

// The shown picture is kept, so windows registered later still get one.
void CMonitorTray::Remove() {
  if (m_icon) m_icon->Remove();
  m_icon.reset();
  m_iconAdded = false;
}

bool CMonitorTray::ShowMessage(const std::string& title, const std::string& text) {
  return m_icon && m_icon->ShowMessage(title, text);
}

void CMonitorTray::RegisterIconWindow(QWidget* window) {
  m_iconWindows.emplace_back(window);
  if (window && m_shownIcon > 0) window->setWindowIcon(MonitorIcon(m_shownIcon));
}

size_t CMonitorTray::IconWindowCount() const {
  return static_cast<size_t>(std::count_if(m_iconWindows.begin(), m_iconWindows.end(),
                                           [](const QPointer<QWidget>& window) { return !window.isNull(); }));
}

void CMonitorTray::PushIcon(int iconId) {
  // Closed windows leave null pointers, which must go before the loop uses them.
  std::erase_if(m_iconWindows, [](const QPointer<QWidget>& window) { return window.isNull(); });
  if (iconId <= 0) return;
  for (const QPointer<QWidget>& window : m_iconWindows) {
    // An unset property reads as 0, so a new window gets its picture.
    if (window->property("tzIconId").toInt() == iconId) continue;
    window->setProperty("tzIconId", iconId);
    window->setWindowIcon(MonitorIcon(iconId));
  }
}
