#pragma once

#include "common/desktop/DesktopScope.h"

#include <QByteArray>
#include <QMargins>
#include <QPoint>
#include <QRect>

#include <optional>

class QWidget;

// Where a window stood when it closed, and putting it back there when it opens again. The
// window's own geometry (Qt's saveGeometry) is what is put back, so the place a window
// reopens at does not depend on how tall the desktop's title bars are; the frame's
// rectangle is kept beside it in plain numbers, which older versions and people read. A
// window always reopens with its own size (its layout decides it) and on a screen.
class CWindowPlace {
 public:
  // What to keep for a shown window: its geometry and the rectangle of its frame.
  static QByteArray Geometry(const QWidget& window);
  static QRect Frame(const QWidget& window);

  // Puts a window that is about to be shown where it stood: at `geometry` when that can be
  // read, else with its frame's top left corner at `frameTopLeft` (a place kept by an older
  // version), else where the desktop puts it. Either way it keeps the size it would have
  // and is moved as far as it takes for its title bar and, where it fits, all of it to lie
  // on the screen it is on (or the nearest one).
  static void Restore(QWidget& window, const QByteArray& geometry, const std::optional<QPoint>& frameTopLeft);

  // The place for the client area (of size `size`) of a window near `client` that keeps the
  // window with its `frame` on `available`.
  static QPoint OnScreen(const QRect& available, QPoint client, QSize size, const QMargins& frame);
};
