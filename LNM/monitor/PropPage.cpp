/*
 * Builds and starts a property page on first need: Activate makes the controls, initializes once,
 * then announces each showing, while SetModified tells the handler about real changes only.
 */
#include "LNM/monitor/PropPage.h"

CPropPage::CPropPage(int dialogId, const QString& caption, QWidget* parent)
    : QWidget(parent), m_dialogId(dialogId), m_caption(caption) {
  setObjectName(QString::number(dialogId));
}

void CPropPage::OnMessage(const CTzMessage&) {}

void CPropPage::EnsureBuilt() {
  if (m_built) return;
  // Set before the call, so a nested EnsureBuilt returns at once.
  m_built = true;
  BuildControls();
}

void CPropPage::Activate() {
  EnsureBuilt();
  if (!m_initialized) {
    m_initialized = true;
    OnInitDialog();
  }
  OnSetActive();
}

bool CPropPage::OnApply() {
  SetModified(false);
  return true;
}

void CPropPage::SetModified(bool modified) {
  if (m_modified == modified) return;
  m_modified = modified;
  if (m_onModified) m_onModified();
}
