#include "common/desktop/WindowPlace.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <climits>

namespace {

// The screen that holds `point`, else the one nearest to it.
QScreen* ScreenNear(QPoint point) {
  if (QScreen* screen = QGuiApplication::screenAt(point)) return screen;
  QScreen* nearest = QGuiApplication::primaryScreen();
  long long best = LLONG_MAX;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    const long long dx = point.x() < area.left()    ? area.left() - point.x()
                         : point.x() > area.right() ? point.x() - area.right()
                                                    : 0;
    const long long dy = point.y() < area.top()      ? area.top() - point.y()
                         : point.y() > area.bottom() ? point.y() - area.bottom()
                                                     : 0;
    if (dx * dx + dy * dy < best) {
      best = dx * dx + dy * dy;
      nearest = screen;
    }
  }
  return nearest;
}

int TitleHeight(const QWidget& window) {
  const QStyle* style = window.style() != nullptr ? window.style() : QApplication::style();
  return style != nullptr ? style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window) : 20;
}

}  // namespace

QByteArray CWindowPlace::Geometry(const QWidget& window) {
  return window.saveGeometry();
}

QRect CWindowPlace::Frame(const QWidget& window) {
  return window.frameGeometry();
}

QPoint CWindowPlace::OnScreen(const QRect& available, QPoint client, QSize size, const QMargins& frame) {
  // Right and bottom edges first, so that a window larger than the screen keeps its title
  // bar and left edge in sight.
  int x = std::min(client.x(), available.right() + 1 - frame.right() - size.width());
  int y = std::min(client.y(), available.bottom() + 1 - frame.bottom() - size.height());
  x = std::max(x, available.left() + frame.left());
  y = std::max(y, available.top() + frame.top());
  return {x, y};
}

void CWindowPlace::Restore(QWidget& window, const QByteArray& geometry,
                           const std::optional<QPoint>& frameTopLeft) {
  // The size the window takes when it shows, whatever size it had when it closed.
  window.adjustSize();
  const QSize size = window.size();
  // The frame the desktop draws around it, where the desktop tells it before the window
  // shows; at least a title bar's height above it.
  static_cast<void>(window.winId());
  const QMargins frame =
      window.windowHandle() != nullptr ? window.windowHandle()->frameMargins() : QMargins();
  QMargins kept = frame;
  kept.setTop(std::max(frame.top(), TitleHeight(window)));
  QPoint client;
  if (!geometry.isEmpty() && window.restoreGeometry(geometry)) {
    // The client area where it was, the frame around it as the desktop draws it now.
    client = window.geometry().topLeft();
  } else if (frameTopLeft) {
    client = *frameTopLeft + QPoint(frame.left(), frame.top());
  } else {
    return;
  }
  const QRect available = ScreenNear(client)->availableGeometry();
  window.setGeometry(QRect(OnScreen(available, client, size, kept), size));
}
