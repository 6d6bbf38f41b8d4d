/*
 * Shows the Options sheet with its three tabs and passes OK, Defaults and Help on to the pages.
 * Defaults and Help act on the current tab alone, while OK first validates the pages and then
 * writes them. The tab in view when the sheet ends is kept for the next opening, as long as the
 * program runs.
 */
#include "TzOrrery/OptionsDlg.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "TzOrrery/GeneralOptions.h"
#include "TzOrrery/ListPropPage.h"
#include "TzOrrery/ToolbarPropPage.h"
#include "TzOrrery/TzOrreryApp.h"
#include "TzOrrery/TzOrreryStrings.h"
#include "platform/core/StringTable.h"

namespace {

// Shared by all sheets of this run: done() sets it and the constructor reads it.
int g_startPage = 0;

}  // namespace

COptionsDlg::COptionsDlg(CTzOrreryApp& app, CMainFrame& frame, QWidget* parent)
    : QDialog(parent), m_app(app) {
  setWindowTitle(QString::fromStdString(tz::LoadString(orrery_strings::kOptionsCaption)));
  setWindowIcon(app.GetSmallIcon());
  m_sheet = new QTabWidget(this);
  m_general = new CGeneralOptions(app, m_sheet);
  m_toolbar = new CToolbarPropPage(app, frame, m_sheet);
  m_list = new CListPropPage(app, m_sheet);
  m_sheet->addTab(m_general, tr("General"));
  m_sheet->addTab(m_toolbar, tr("Toolbar"));
  m_sheet->addTab(m_list, tr("List"));
  // With three tabs the index is held to 0 to 2, so a remembered 2 reopens List.
  m_sheet->setCurrentIndex(std::clamp(g_startPage, 0, m_sheet->count() - 1));

  auto* buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  QPushButton* defaults = buttons->addButton(tr("&Defaults"), QDialogButtonBox::ResetRole);
  connect(defaults, &QPushButton::clicked, this, [this] {
    if (COptionsPage* page = Page(m_sheet->currentIndex())) page->SetDefaults();
  });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this, [this] {
    if (COptionsPage* page = Page(m_sheet->currentIndex())) m_app.WinHelp(page->GetHelpId());
  });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_sheet);
  layout->addWidget(buttons);
}

COptionsDlg::~COptionsDlg() = default;

int COptionsDlg::GetStartPage() {
  return g_startPage;
}

COptionsPage* COptionsDlg::Page(int index) const {
  return dynamic_cast<COptionsPage*>(m_sheet->widget(index));
}

// Validation of all the pages comes before the first Write, so a refusal on the last tab leaves
// the settings of the first two unwritten too.
void COptionsDlg::accept() {
  for (int i = 0; i < m_sheet->count(); ++i) {
    COptionsPage* page = Page(i);
    if (page == nullptr || page->Validate()) continue;
    // The refusal's box ran a loop: the program may be ending meanwhile.
    if (!m_app.IsQuitting()) m_sheet->setCurrentIndex(i);
    return;
  }
  // QDialog::accept must come last, as it ends the sheet through done().
  for (int i = 0; i < m_sheet->count(); ++i) Page(i)->Write();
  QDialog::accept();
}

// OK and Cancel both end here, so the tab is remembered either way.
void COptionsDlg::done(int result) {
  g_startPage = m_sheet->currentIndex();
  QDialog::done(result);
}
