/*
 * Keeps a page's modified mark and, when it really changes, calls the handler through which the
 * sheet updates its Apply button.
 */
#include "common/pages/PropertyPage.h"

CPropertyPage::CPropertyPage(int dialogId, const QString& caption, QWidget* parent)
    : QWidget(parent), m_dialogId(dialogId), m_caption(caption) {
  if (dialogId != 0) setObjectName(QString::number(dialogId));
}

bool CPropertyPage::OnApply() {
  SetModified(false);
  return true;
}

void CPropertyPage::SetModified(bool modified) {
  if (m_modified == modified) return;
  m_modified = modified;
  if (m_onModified) m_onModified();
}
