/*
 * Registers a page widget with the document as a view on construction and unregisters it through
 * Detach or the destructor. With a node and the placeholder flag it shows the node's caption and
 * description; otherwise it adds no content. The update and command handlers here do nothing.
 */
#include "TzOrrery/pages/TzOrreryView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryDoc.h"
#include "platform/core/StringTable.h"

CTzOrreryView::CTzOrreryView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent, bool placeholder)
    : QWidget(parent), m_document(document), m_node(node) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  if (node != nullptr && placeholder) {
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QString::fromStdString(node->GetCaption()), this);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    title->setFont(font);
    auto* description = new QLabel(QString::fromStdString(tz::LoadString(node->GetDescriptionId())), this);
    description->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(description);
    layout->addStretch(1);
  }
  m_document.AddView(this);
}

CTzOrreryView::~CTzOrreryView() {
  Detach();
}

void CTzOrreryView::Detach() {
  // A second call does nothing, so the destructor does not remove a page again that was detached
  // earlier.
  if (!m_attached) return;
  m_attached = false;
  m_document.RemoveView(this);
}

void CTzOrreryView::OnUpdate(CTzView*, int32_t, const TzHintObject&) {}

void CTzOrreryView::OnCommand(int32_t) {}

void CTzOrreryView::EnterPane(bool forward) {
  setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool CTzOrreryView::GetListCommandState(int32_t, bool* checked) const {
  // The caller may pass null when it needs no check state.
  if (checked != nullptr) *checked = false;
  return false;
}

void CTzOrreryView::OnListCommand(int32_t) {}

void CTzOrreryView::LeavePane(bool forward) const {
  // With no handler set, the request is dropped.
  if (m_leavePane) m_leavePane(forward);
}
