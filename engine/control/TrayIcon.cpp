/*
 * Makes the desktop tray icon from an image in the Qt resources.
 */
#include "engine/control/TrayIcon.h"

#include <QPixmap>

std::unique_ptr<ITrayIcon> CreateSystemTrayIcon(QWidget* owner) {
  (void)owner;
  return CreateDesktopTrayIcon(QIcon(QPixmap(QStringLiteral(":/icons/128.bmp"))));
}
