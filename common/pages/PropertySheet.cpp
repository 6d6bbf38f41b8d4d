/*
 * Holds the pages twice, as tabs and in m_pages, under the same index, so a tab number also finds
 * its page. AddPage hooks each page's modified mark to UpdateApply, which recomputes the Apply
 * button from all the pages. A sheet adds its pages first and then calls OpenOnRememberedPage,
 * since the remembered index is checked against the tabs present at that moment.
 */
#include "common/pages/PropertySheet.h"

#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/pages/PropertyPage.h"
#include "common/pages/RememberedPage.h"

CPropertySheet::CPropertySheet(CRememberedPage& remembered, QWidget* parent)
    : QDialog(parent), m_remembered(remembered) {
  m_tabs = new QTabWidget(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tabs);
}

CPropertyPage* CPropertySheet::ActivePage() const {
  const int index = m_tabs->currentIndex();
  // addTab makes the first page current before m_pages holds it; a caller reached in between sees
  // index 0 with PageCount 0 and gets null.
  return index >= 0 && index < PageCount() ? Page(index) : nullptr;
}

void CPropertySheet::AddPage(CPropertyPage* page) {
  m_tabs->addTab(page, page->Caption());
  m_pages.push_back(page);
  page->SetModifiedHandler([this] { UpdateApply(); });
}

QDialogButtonBox* CPropertySheet::AddButtons(bool withApply, bool withHelp) {
  QDialogButtonBox::StandardButtons which = QDialogButtonBox::Ok | QDialogButtonBox::Cancel;
  if (withApply) which |= QDialogButtonBox::Apply;
  if (withHelp) which |= QDialogButtonBox::Help;
  auto* buttons = new QDialogButtonBox(which, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QString::number(kOkId));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QString::number(kCancelId));
  if (withHelp) buttons->button(QDialogButtonBox::Help)->setObjectName(QString::number(kHelpId));
  if (withApply) {
    m_apply = buttons->button(QDialogButtonBox::Apply);
    m_apply->setObjectName(QString::number(kApplyId));
    connect(m_apply, &QPushButton::clicked, this, [this] { ApplyPages(); });
    UpdateApply();
  }
  layout()->addWidget(buttons);
  return buttons;
}

void CPropertySheet::OpenOnRememberedPage() {
  m_tabs->setCurrentIndex(m_remembered.StartPage(m_tabs->count()));
}

void CPropertySheet::RememberActivePage() {
  m_remembered.Set(m_tabs->currentIndex());
}

void CPropertySheet::UpdateApply() {
  // Marks may change before AddButtons has run, or the sheet may have no Apply button.
  if (m_apply == nullptr) return;
  bool modified = false;
  for (const CPropertyPage* page : m_pages) modified |= page->IsModified();
  m_apply->setEnabled(modified);
}

bool CPropertySheet::TakesPart(const CPropertyPage& page) const {
  return page.IsModified();
}

bool CPropertySheet::ApplyPages() {
  // Turns null when the sheet is deleted during OnApply; after that no member, m_pages included,
  // may be touched.
  QPointer<CPropertySheet> self(this);
  for (size_t i = 0; i < m_pages.size(); ++i) {
    CPropertyPage* page = m_pages[i];
    if (!TakesPart(*page)) continue;
    const bool applied = page->OnApply();
    // A box inside the page's apply may have outlived the sheet.
    if (!self) return false;
    if (!applied) {
      // Earlier pages stay applied: if page 1 of 0 to 2 refuses, 0 has applied and 2 is not asked.
      m_tabs->setCurrentIndex(static_cast<int>(i));
      UpdateApply();
      return false;
    }
  }
  UpdateApply();
  return true;
}
