/*
 * Finds a node's picture among the program's resources by image id, so 12 stands for
 * ":/nodes/12.png", and takes the style's file icon when there is none.
 */
#include "TzOrrery/frame/TzNodeIcon.h"

#include <QApplication>
#include <QFile>
#include <QStyle>

namespace {

QString PicturePath(uint32_t imageId) {
  return QStringLiteral(":/nodes/%1.png").arg(imageId);
}

}  // namespace

bool CTzNodeIcon::HasPicture(uint32_t imageId) {
  return QFile::exists(PicturePath(imageId));
}

QIcon CTzNodeIcon::ForImage(uint32_t imageId) {
  if (HasPicture(imageId)) return QIcon(PicturePath(imageId));
  return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}
