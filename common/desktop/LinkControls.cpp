/*
 * Makes chosen widgets of a dialog behave as links, through event filters on them and on the
 * dialog itself. Events on a link put up the hand and moves over the dialog off the links take it
 * away, both through SetOverLink; a left press on a link goes to the click handler.
 */
#include "common/desktop/LinkControls.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>

CLinkControls::CLinkControls(QWidget* dialog, ClickHandler onClick)
    : m_dialog(dialog), m_onClick(std::move(onClick)) {
  // Moves over the plain dialog bring the arrow back.
  m_dialog->setMouseTracking(true);
  m_dialog->installEventFilter(this);
}

void CLinkControls::Watch(QWidget* link) {
  m_links.push_back(link);
  link->setCursor(Qt::PointingHandCursor);
  link->setMouseTracking(true);
  link->installEventFilter(this);
}

bool CLinkControls::IsLink(const QObject* object) const {
  return std::find(m_links.begin(), m_links.end(), object) != m_links.end();
}

bool CLinkControls::OnLink(const QPoint& dialogPoint) const {
  // childAt gives the innermost widget, which may be a child of a link, so its parents are tried
  // too, up to the dialog.
  for (const QWidget* at = m_dialog->childAt(dialogPoint); at != nullptr && at != m_dialog;
       at = at->parentWidget()) {
    if (IsLink(at)) return true;
  }
  return false;
}

void CLinkControls::SetOverLink(bool over) {
  // Runs for move after move, so the dialog's cursor is touched only when the state changes.
  if (over == m_overLink) return;
  m_overLink = over;
  if (over) {
    m_dialog->setCursor(Qt::PointingHandCursor);
  } else {
    m_dialog->unsetCursor();
  }
}

bool CLinkControls::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_dialog) {
    // A move a link left unhandled reaches the dialog too; only one off the links is plain space.
    if (event->type() == QEvent::MouseMove &&
        !OnLink(static_cast<QMouseEvent*>(event)->position().toPoint())) {
      SetOverLink(false);
    }
    return false;
  }
  if (!IsLink(watched)) return false;
  const QEvent::Type type = event->type();
  if (type == QEvent::Enter || type == QEvent::MouseMove || type == QEvent::Leave) {
    SetOverLink(type != QEvent::Leave);
  } else if (type == QEvent::MouseButtonPress &&
             static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (m_onClick) m_onClick(static_cast<QWidget*>(watched));
    // Consumes the press, so neither the link's own handling nor the dialog gets it.
    return true;
  }
  return false;
}
