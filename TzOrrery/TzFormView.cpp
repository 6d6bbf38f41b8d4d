/*
 * Keeps a form page disabled under a waiting line until its awaited replies have come, and moves
 * the focus between its controls and the other pane. A page calls BeginAwaiting, then Expect for
 * each request, and MarkReceived as each reply arrives. The two bit masks decide when the page is
 * released.
 */
#include "TzOrrery/TzFormView.h"

#include <QApplication>
#include <QLabel>

#include "TzOrrery/MainFrame.h"
#include "TzOrrery/TzMachineItem.h"
#include "TzOrrery/TzOrreryStrings.h"
#include "platform/core/StringTable.h"

CTzFormView::CTzFormView(CTzOrreryDoc& document, CTzMachineItem* node, uint32_t templateId, QWidget* parent)
    : CTzOrreryView(document, node, parent, false), m_templateId(templateId) {}

void CTzFormView::OnInitialUpdate() {
  if (GetNode() != nullptr) GetNode()->RequestData();
}

// Both masks are 0 afterwards, which already counts as complete. Expect at least one bit before
// the replies are marked, or MarkReceived sees no change to complete and the waiting line stays.
void CTzFormView::BeginAwaiting() {
  m_received = 0;
  m_expected = 0;
  ShowWaitingLine(true);
}

// Releases the page just once, on the step to complete. With bits 0 and 1 expected the mask is 3:
// the first reply gives 1, the second 3, and a repeated reply changes nothing. Mark only expected
// bits, as the masks must be equal.
void CTzFormView::MarkReceived(int bit) {
  const bool wasComplete = AllReceived();
  m_received |= 1u << bit;
  if (!wasComplete && AllReceived()) {
    ShowWaitingLine(false);
    ++m_drawCount;
    update();
  }
}

void CTzFormView::ShowWaitingLine(bool on) {
  if (on) {
    if (m_waitingLine == nullptr) {
      m_waitingLine =
          new QLabel(QString::fromStdString(tz::LoadString(orrery_strings::kWaitingForEngine)), this);
      m_waitingLine->setObjectName(QStringLiteral("WaitingLine"));
      m_waitingLine->setMargin(4);
      m_waitingLine->setAutoFillBackground(true);
      m_waitingLine->setBackgroundRole(QPalette::Window);
      // The page under it is greyed; the line itself reads as plain text.
      QPalette palette = m_waitingLine->palette();
      palette.setColor(QPalette::Disabled, QPalette::WindowText,
                       palette.color(QPalette::Active, QPalette::WindowText));
      m_waitingLine->setPalette(palette);
      // Saved once, before the strip is added, so showing the line again does not add its height
      // twice: a top margin of 9 and a line of 20 give 29 each time.
      m_margins = contentsMargins();
    }
    // The line takes a strip above the page's own layout, so it covers no control; the
    // page below it is drawn, disabled, so no click reaches what is not filled yet.
    const int height = m_waitingLine->sizeHint().height();
    setContentsMargins(m_margins.left(), m_margins.top() + height, m_margins.right(), m_margins.bottom());
    m_waitingLine->setGeometry(0, 0, width(), height);
    m_waitingLine->show();
    m_waitingLine->raise();
    setEnabled(false);
    return;
  }
  setEnabled(true);
  if (m_waitingLine == nullptr) return;
  m_waitingLine->hide();
  setContentsMargins(m_margins);
}

void CTzFormView::resizeEvent(QResizeEvent* event) {
  CTzOrreryView::resizeEvent(event);
  // The line is in no layout, so its width must follow the page by hand. isHidden() is also false
  // for a line that was shown while the page itself is not yet visible.
  if (m_waitingLine != nullptr && !m_waitingLine->isHidden())
    m_waitingLine->setGeometry(0, 0, width(), m_waitingLine->sizeHint().height());
}

void CTzFormView::MovePaneFocus(bool forward) {
  QWidget* focus = QApplication::focusWidget();
  QWidget* first = nullptr;
  QWidget* last = nullptr;
  // First and last follow the order of findChildren, so controls should be created in their Tab
  // order for the edges to be right.
  for (QWidget* child : findChildren<QWidget*>()) {
    if (!(child->focusPolicy() & Qt::TabFocus) || !child->isEnabled() || !child->isVisibleTo(this)) continue;
    if (first == nullptr) first = child;
    last = child;
  }
  const bool atEdge = focus == nullptr || !isAncestorOf(focus) || focus == (forward ? last : first);
  if (!atEdge) {
    focusNextPrevChild(forward);
    return;
  }
  // Past either edge the same command goes to the frame, whatever the direction.
  if (auto* frame = dynamic_cast<CMainFrame*>(window())) frame->RunCommand(CMainFrame::kCmdNextPane);
}

void CTzFormView::OnCommand(int32_t commandId) {
  if (commandId == CMainFrame::kCmdNextPane) MovePaneFocus(true);
  if (commandId == CMainFrame::kCmdPreviousPane) MovePaneFocus(false);
}
