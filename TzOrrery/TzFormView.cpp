#include "TzOrrery/TzFormView.h"

#include <QApplication>

#include "TzOrrery/MainFrame.h"
#include "TzOrrery/TzMachineItem.h"

CTzFormView::CTzFormView(CTzOrreryDoc& document, CTzMachineItem* node, uint32_t templateId, QWidget* parent)
    : CTzOrreryView(document, node, parent, false), m_templateId(templateId) {}

void CTzFormView::OnInitialUpdate() {
  if (GetNode() != nullptr) GetNode()->RequestData();
}

void CTzFormView::BeginAwaiting() {
  setUpdatesEnabled(false);
  m_received = 0;
  m_expected = 0;
}

void CTzFormView::MarkReceived(int bit) {
  const bool wasComplete = AllReceived();
  m_received |= 1u << bit;
  if (!wasComplete && AllReceived()) {
    setUpdatesEnabled(true);
    ++m_drawCount;
    update();
  }
}

void CTzFormView::MovePaneFocus(bool forward) {
  QWidget* focus = QApplication::focusWidget();
  QWidget* first = nullptr;
  QWidget* last = nullptr;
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
  if (auto* frame = dynamic_cast<CMainFrame*>(window())) frame->RunCommand(CMainFrame::kCmdNextPane);
}

void CTzFormView::OnCommand(int32_t commandId) {
  if (commandId == CMainFrame::kCmdNextPane) MovePaneFocus(true);
  if (commandId == CMainFrame::kCmdPreviousPane) MovePaneFocus(false);
}
