/*
 * Builds Qt resource paths from numeric picture ids and loads icons from them, so id 1001 becomes
 * ":/icons/1001.png" and bitmaps resolve likewise.
 */
#include "LNM/core/LnmResources.h"

#include <QPixmap>

namespace lnm_resources {

QString IconPath(int id) {
  return QStringLiteral(":/icons/%1.png").arg(id);
}

QIcon Icon(int id) {
  return QIcon(IconPath(id));
}

QIcon SmallIcon(int id) {
  return QIcon(QPixmap(IconPath(id)).scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

QString BitmapPath(int id) {
  return QStringLiteral(":/bitmaps/%1.bmp").arg(id);
}

}  // namespace lnm_resources
