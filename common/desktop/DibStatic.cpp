/*
 * Both SetBitmap forms load into the one CDIB and pass its result code to Shown, which turns it
 * into 1 or 0 and, on success, fits the control to the picture that paintEvent draws.
 */
#include "common/desktop/DibStatic.h"

#include <QPainter>

CDibStatic::CDibStatic(QWidget* parent) : QFrame(parent) {}

int CDibStatic::SetBitmap(int bitmapId, bool mask, QRgb transparent) {
  return Shown(m_dib.LoadFromResource(bitmapId, mask, transparent));
}

int CDibStatic::SetBitmap(const QString& resourcePath, bool mask, QRgb transparent) {
  return Shown(m_dib.LoadFromResource(resourcePath, mask, transparent));
}

int CDibStatic::Shown(int result) {
  update();
  if (result != CDIB::kOk) return 0;
  // What the frame adds to the client area: with a frame 2 pixels wide on each side, a 100x50
  // bitmap makes the control 104x54.
  QSize border = size() - contentsRect().size();
  resize(QSize(m_dib.Width(), m_dib.Height()) + border);
  m_destination = QRect(0, 0, m_dib.Width(), m_dib.Height());
  updateGeometry();
  return 1;
}

QSize CDibStatic::sizeHint() const {
  if (!m_dib.IsLoaded()) return QFrame::sizeHint();
  return QSize(m_dib.Width(), m_dib.Height()) + (size() - contentsRect().size());
}

void CDibStatic::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (!m_dib.IsLoaded()) return;
  QPainter painter(this);
  m_dib.Paint(painter, m_destination.translated(contentsRect().topLeft()),
              QRect(0, 0, m_dib.Width(), m_dib.Height()));
}
