/*
 * Implements ITrayIcon on top of Qt's system tray icon. Qt's activation signal becomes a Clicked
 * call with the kind of click and the cursor position, while Add, SetTip and Remove drive the
 * icon, whose own visibility is the only record of whether it is shown.
 */
#include "engine/control/shared/TrayIcon.h"

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {

class SystemTrayIcon final : public ITrayIcon {
 public:
  explicit SystemTrayIcon(const QIcon& icon) : m_icon(icon, nullptr) {
    QObject::connect(&m_icon, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
      switch (reason) {
        case QSystemTrayIcon::DoubleClick:
          Clicked(Click::kDoubleLeft, QCursor::pos());
          break;
        case QSystemTrayIcon::Context:
          Clicked(Click::kContext, QCursor::pos());
          break;
        // Single left clicks and middle clicks end up here too.
        default:
          Clicked(Click::kOther, QCursor::pos());
          break;
      }
    });
  }

  bool Add(const std::string& tip) override {
    // Without a system tray the icon is left unshown and the caller gets false.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    m_icon.setToolTip(QString::fromStdString(tip));
    m_icon.show();
    return m_icon.isVisible();
  }

  bool SetTip(const std::string& tip) override {
    if (!m_icon.isVisible() || !QSystemTrayIcon::isSystemTrayAvailable()) return false;
    m_icon.setToolTip(QString::fromStdString(tip));
    return true;
  }

  void Remove() override { m_icon.hide(); }
  bool IsShown() const override { return m_icon.isVisible(); }

 private:
  QSystemTrayIcon m_icon;
};

}  // namespace

std::unique_ptr<ITrayIcon> CreateDesktopTrayIcon(const QIcon& icon) {
  return std::make_unique<SystemTrayIcon>(icon);
}
