#pragma once

#include "common/desktop/DesktopScope.h"

#include <QFrame>
#include <QRect>
#include <QString>

#include "common/desktop/DIB.h"

// A picture control: shows one CDIB at the top left corner of its client area (inside any
// frame it was given) and sizes itself to the bitmap. Areas made transparent by a mask show
// whatever the parent paints behind the control.
class CDibStatic : public QFrame {
 public:
  explicit CDibStatic(QWidget* parent = nullptr);

  // Loads the bitmap and resizes the control so that its client area is exactly the
  // bitmap while its frame stays as it was. 1 when the bitmap was loaded, else 0 (the
  // control then shows nothing and keeps its size).
  int SetBitmap(int bitmapId, bool mask = false, QRgb transparent = 0);
  int SetBitmap(const QString& resourcePath, bool mask = false, QRgb transparent = 0);

  CDIB& Dib() { return m_dib; }
  // Where the bitmap is painted, in client coordinates.
  QRect Destination() const { return m_destination; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int Shown(int result);

  CDIB m_dib;
  QRect m_destination;
};
