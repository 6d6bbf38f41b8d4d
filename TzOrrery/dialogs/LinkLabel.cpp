/*
 * Shows a text as a link and hands its target to the desktop when it is pressed with the left
 * button; other buttons go on to QLabel.
 */
#include "TzOrrery/dialogs/LinkLabel.h"

#include <QMouseEvent>

#include <utility>

#include "TzOrrery/session/TzShellSeams.h"

CLinkLabel::CLinkLabel(const std::string& text, std::string target, QWidget* parent)
    : QLabel(QString::fromStdString(text), parent), m_target(std::move(target)) {
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  // The style sheet wins over the palette that the frame's style hands down.
  setStyleSheet(QStringLiteral("color: rgb(0, 0, 255);"));
  setCursor(Qt::PointingHandCursor);
  // Without this QLabel may take a text with tags for rich text and render it.
  setTextFormat(Qt::PlainText);
}

void CLinkLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    CTzShellSeams::OpenUrl(m_target);
    event->accept();
    return;
  }
  QLabel::mousePressEvent(event);
}
