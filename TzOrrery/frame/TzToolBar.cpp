/*
 * Builds the toolbar's right-click menu and hands the chosen command to the frame, which carries
 * it out; the frame also supplies the flat setting that the menu shows.
 */
#include "TzOrrery/frame/TzToolBar.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include "TzOrrery/frame/MainFrame.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "platform/core/StringTable.h"

CTzToolBar::CTzToolBar(CMainFrame& frame, const QString& title) : QToolBar(title, &frame), m_frame(frame) {
  setObjectName(QStringLiteral("ToolBar"));
}

void CTzToolBar::SetFlat(bool flat) {
  // Only the buttons present now change; ones added later keep their own style until the next
  // call.
  for (QToolButton* button : findChildren<QToolButton*>()) button->setAutoRaise(flat);
  update();
}

void CTzToolBar::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  QMenu menu;
  QAction* customize =
      menu.addAction(QString::fromStdString(tz::LoadString(orrery_strings::kMenuCustomizeToolbar)));
  menu.addSeparator();
  QAction* flat = menu.addAction(QString::fromStdString(tz::LoadString(orrery_strings::kMenuFlatToolbar)));
  flat->setCheckable(true);
  flat->setChecked(m_frame.GetFlatToolBarSetting());
  flat->setEnabled(m_frame.CanDrawFlatToolBar());
  // exec runs its own event loop, in which the toolbar can be deleted; the guard is then null and
  // no member may be touched.
  const QPointer<CTzToolBar> self(this);
  QAction* chosen = menu.exec(event->globalPos());
  if (!self || chosen == nullptr) return;
  // The command runs after the menu has closed.
  const int command = chosen == customize ? kCmdCustomize : kCmdFlat;
  QMetaObject::invokeMethod(
      this, [this, command] { m_frame.OnToolBarCommand(command); }, Qt::QueuedConnection);
}
