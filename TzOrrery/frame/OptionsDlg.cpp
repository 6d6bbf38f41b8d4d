/*
 * Puts the three option pages on one sheet and drives them by index through their common base. OK
 * first asks each page whether it is valid, then has them write; Defaults and Help act on the page
 * in front. The index of the page last shown outlives the sheet, so the next one can open there.
 */
#include "TzOrrery/frame/OptionsDlg.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "TzOrrery/frame/GeneralOptions.h"
#include "TzOrrery/frame/ListPropPage.h"
#include "TzOrrery/frame/ToolbarPropPage.h"
#include "TzOrrery/frame/TzOrreryApp.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/pages/RememberedPage.h"
#include "platform/core/StringTable.h"

namespace {

// Kept outside the dialog, since each sheet is made anew and the page must be known to the next
// one.
CRememberedPage g_rememberedPage;

}  // namespace

COptionsDlg::COptionsDlg(CTzOrreryApp& app, CMainFrame& frame, QWidget* parent)
    : CPropertySheet(g_rememberedPage, parent), m_app(app) {
  setWindowTitle(QString::fromStdString(tz::LoadString(orrery_strings::kOptionsCaption)));
  setWindowIcon(app.GetSmallIcon());
  m_general = new CGeneralOptions(app, Tabs());
  m_toolbar = new CToolbarPropPage(app, frame, Tabs());
  m_list = new CListPropPage(app, Tabs());
  AddPage(m_general);
  AddPage(m_toolbar);
  AddPage(m_list);
  // Follows the AddPage calls, because a page can be brought forward once it is on the sheet.
  OpenOnRememberedPage();

  auto* buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  // A button of the reset role neither accepts nor rejects, so the sheet stays open. The defaults
  // fill the page's fields and reach the settings with OK.
  QPushButton* defaults = buttons->addButton(tr("&Defaults"), QDialogButtonBox::ResetRole);
  connect(defaults, &QPushButton::clicked, this, [this] {
    if (COptionsPage* page = Page(Tabs()->currentIndex())) page->SetDefaults();
  });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this, [this] {
    if (COptionsPage* page = Page(Tabs()->currentIndex())) m_app.WinHelp(page->GetHelpId());
  });
  layout()->addWidget(buttons);
}

COptionsDlg::~COptionsDlg() = default;

int COptionsDlg::RememberedPage() {
  return g_rememberedPage.Get();
}

// An index out of range gives null, such as the -1 a tab widget reports when it has no current
// page. The cast relies on the constructor adding nothing but COptionsPage objects.
COptionsPage* COptionsDlg::Page(int index) const {
  return index >= 0 && index < PageCount() ? static_cast<COptionsPage*>(CPropertySheet::Page(index))
                                           : nullptr;
}

// Pages are asked in tab order up to the first refusal. If page 1 refuses, page 2 is not asked,
// nothing is written, and page 1 comes to the front for the user to correct.
void COptionsDlg::accept() {
  // Every page is valid before any writes: a refusal leaves the settings as they were.
  for (int i = 0; i < PageCount(); ++i) {
    if (Page(i)->OnKillActive()) continue;
    // The refusal's box ran a loop: the program may be ending meanwhile.
    if (!m_app.IsQuitting()) Tabs()->setCurrentIndex(i);
    return;
  }
  for (int i = 0; i < PageCount(); ++i) Page(i)->OnApply();
  QDialog::accept();
}

// Accepting and rejecting both end here, so the page is remembered after Cancel as well as after
// OK.
void COptionsDlg::done(int result) {
  RememberActivePage();
  QDialog::done(result);
}
