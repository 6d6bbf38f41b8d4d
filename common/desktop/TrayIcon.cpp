/*
 * Wraps a QSystemTrayIcon and reduces its activation reasons to three kinds of click, passed with
 * the cursor position to the handler set on ITrayIcon. SetTip and ShowMessage need a shown icon
 * and answer false without one, so Add comes first. Remove only hides the icon, and a later Add
 * can show it again.
 */
#include "common/desktop/TrayIcon.h"

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

CDesktopTrayIcon::CDesktopTrayIcon(const QIcon& icon)
    : m_icon(std::make_unique<QSystemTrayIcon>(icon, nullptr)) {
  // The lambda holds a bare `this`; that works because this object owns m_icon, and the connection
  // ends when m_icon is destroyed.
  QObject::connect(m_icon.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     switch (reason) {
                       case QSystemTrayIcon::DoubleClick:
                         Clicked(Click::kDoubleLeft, QCursor::pos());
                         break;
                       case QSystemTrayIcon::Context:
                         Clicked(Click::kContext, QCursor::pos());
                         break;
                       default:
                         Clicked(Click::kOther, QCursor::pos());
                         break;
                     }
                   });
}

// Defined here because the header only declares QSystemTrayIcon, and unique_ptr needs the full
// type to delete it.
CDesktopTrayIcon::~CDesktopTrayIcon() = default;

bool CDesktopTrayIcon::Add(const std::string& tip) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  m_icon->setToolTip(QString::fromStdString(tip));
  m_icon->show();
  return m_icon->isVisible();
}

bool CDesktopTrayIcon::SetTip(const std::string& tip) {
  if (!m_icon->isVisible() || !QSystemTrayIcon::isSystemTrayAvailable()) return false;
  m_icon->setToolTip(QString::fromStdString(tip));
  return true;
}

void CDesktopTrayIcon::Remove() {
  m_icon->hide();
}

bool CDesktopTrayIcon::IsShown() const {
  return m_icon->isVisible();
}

// The picture is stored even when the answer is false, so the next Add shows it.
bool CDesktopTrayIcon::SetPicture(const QIcon& icon) {
  m_icon->setIcon(icon);
  return m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

bool CDesktopTrayIcon::ShowMessage(const std::string& title, const std::string& text) {
  if (!m_icon->isVisible() || !QSystemTrayIcon::supportsMessages()) return false;
  m_icon->showMessage(QString::fromStdString(title), QString::fromStdString(text), QSystemTrayIcon::Warning);
  return true;
}

std::unique_ptr<ITrayIcon> CreateDesktopTrayIcon(const QIcon& icon) {
  return std::make_unique<CDesktopTrayIcon>(icon);
}
