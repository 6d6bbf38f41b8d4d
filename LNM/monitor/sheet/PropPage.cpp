/*
 * Runs a page's build and its initialisation once each, setting the flag before the call so that
 * re-entry cannot repeat it.
 */
#include "LNM/monitor/sheet/PropPage.h"

CPropPage::CPropPage(int dialogId, const QString& caption, QWidget* parent)
    : CPropertyPage(dialogId, caption, parent) {}

void CPropPage::OnMessage(const CTzMessage&) {}

void CPropPage::EnsureBuilt() {
  if (m_built) return;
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
