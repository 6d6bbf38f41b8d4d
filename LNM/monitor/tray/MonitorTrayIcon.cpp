/*
 * Paints the monitor's status pictures in code and puts the desktop's tray icon behind
 * IMonitorTrayIcon. SetImage passes an icon id through MonitorIcon, which draws a new picture on
 * every call and keeps none. The wrapper adds no state of its own, so results such as IsShown come
 * straight from the wrapped icon.
 */
#include "LNM/monitor/tray/MonitorTrayIcon.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include "LNM/monitor/tray/MonitorIcons.h"

namespace {

// The desktop's icon, whose picture follows the link state.
class MonitorSystemTrayIcon final : public IMonitorTrayIcon {
 public:
  MonitorSystemTrayIcon() : m_icon(MonitorIcon(monitor_icons::kUnavailable)) {
    // The handler captures this, so the object must stay at one address while m_icon can call it;
    // the factory creates it on the heap.
    m_icon.SetClickHandler([this](Click click, QPoint at) { Clicked(click, at); });
  }

  bool Add(const std::string& tip) override { return m_icon.Add(tip); }
  bool SetTip(const std::string& tip) override { return m_icon.SetTip(tip); }
  bool SetImage(int iconId) override { return m_icon.SetPicture(MonitorIcon(iconId)); }
  bool ShowMessage(const std::string& title, const std::string& text) override {
    return m_icon.ShowMessage(title, text);
  }
  void Remove() override { m_icon.Remove(); }
  bool IsShown() const override { return m_icon.IsShown(); }

 private:
  CDesktopTrayIcon m_icon;
};

}  // namespace

std::unique_ptr<IMonitorTrayIcon> CreateMonitorSystemTrayIcon() {
  return std::make_unique<MonitorSystemTrayIcon>();
}

QIcon MonitorIcon(int iconId) {
  // A plug drawn over a disc whose colour tells the state.
  QColor disc;
  switch (iconId) {
    case monitor_icons::kConnected:
      disc = QColor(0x20, 0xA0, 0x30);
      break;
    case monitor_icons::kOffline:
      disc = QColor(0xE0, 0xB0, 0x10);
      break;
    case monitor_icons::kActivity:
      disc = QColor(0x90, 0xE0, 0x90);
      break;
    // Unknown ids share the unavailable grey, but without the red stroke drawn further down.
    default:
      disc = QColor(0x90, 0x90, 0x90);
      break;
  }
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(disc);
  painter.drawEllipse(1, 1, 14, 14);
  painter.setPen(QPen(Qt::black, 2));
  painter.drawLine(8, 4, 8, 12);
  if (iconId == monitor_icons::kUnavailable) {
    painter.setPen(QPen(QColor(0xC0, 0x10, 0x10), 2));
    painter.drawLine(3, 3, 13, 13);
  }
  // The painter must let go of the pixmap before it is copied into the icon.
  painter.end();
  return QIcon(pixmap);
}
