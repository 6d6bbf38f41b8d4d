/*
 * Builds the engine's tray picture from a bitmap resource, with magenta masked out, and hands it
 * to the desktop icon's factory; an unreadable bitmap gives an empty icon.
 */
#include "engine/control/windows/TrayIcon.h"

#include <QBitmap>
#include <QImage>
#include <QPixmap>

QIcon EngineIcon() {
  const QImage image(QStringLiteral(":/icons/128.bmp"));
  if (image.isNull()) return QIcon();
  // The picture's magenta is its transparent colour.
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setMask(QBitmap::fromImage(image.createMaskFromColor(qRgb(255, 0, 255), Qt::MaskInColor)));
  return QIcon(pixmap);
}

std::unique_ptr<ITrayIcon> CreateSystemTrayIcon(QWidget* owner) {
  (void)owner;
  return CreateDesktopTrayIcon(EngineIcon());
}
