#include "LNM/monitor/sheet/PropertiesDlg.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

#include "LNM/monitor/app/MonitorHelp.h"
#include "LNM/monitor/app/MonitorSinkWnd.h"
#include "LNM/monitor/settings/LnmMonitorStrings.h"
#include "LNM/monitor/settings/MonitorWindowPlace.h"
#include "LNM/monitor/sheet/ConnectionPage.h"
#include "LNM/monitor/sheet/GeneralOptions.h"
#include "LNM/monitor/sheet/SheetPages.h"
#include "common/desktop/OpenModal.h"
#include "common/pages/RememberedPage.h"
#include "platform/core/StringTable.h"

namespace {

CRememberedPage g_rememberedPage;

// The controls a page makes when it is first shown join the end of the focus chain; the
// sheet's buttons, which stand under the pages, go back behind them.
void PutButtonsLast(QDialog& sheet) {
  auto* box = sheet.findChild<QDialogButtonBox*>(QString(), Qt::FindDirectChildrenOnly);
  if (box == nullptr) return;
  // The last control that can take the focus at all: Qt orders only those.
  QWidget* last = nullptr;
  QWidget* widget = &sheet;
  for (int step = 0; step < 10000 && widget->nextInFocusChain() != &sheet; ++step) {
    widget = widget->nextInFocusChain();
    if (widget->focusPolicy() != Qt::NoFocus) last = widget;
  }
  if (last == nullptr) return;
  for (QDialogButtonBox::StandardButton which :
       {QDialogButtonBox::Ok, QDialogButtonBox::Cancel, QDialogButtonBox::Apply, QDialogButtonBox::Help}) {
    QPushButton* button = box->button(which);
    if (button == nullptr || button == last) continue;
    QWidget::setTabOrder(last, button);
    last = button;
  }
}

}  // namespace

int CPropertiesDlg::RememberedPage() {
  return g_rememberedPage.Get();
}

CPropertiesDlg::CPropertiesDlg(CLnmMonitorApp& app, QWidget* parent)
    : CPropertySheet(g_rememberedPage, parent), m_app(app) {
  setWindowTitle(QString::fromStdString(tz::LoadString(monitor_strings::kProgramName)));
  const CMonitorPermissions& rights = m_app.Permissions();
  const bool local = (m_app.Status() & link_status::kUnavailable) == 0 && m_app.IsEngineLocal();
  const bool serverPagesAllowed = local || rights.AllowRemoteConfig() != 0;
  const bool dialPageAllowed = local || rights.AllowConfigDialer() != 0;
  // Every page's tab in sight: the sheet is as wide as its tabs.
  Tabs()->setUsesScrollButtons(false);
  AddPage(new CConnection(m_app));
  AddPage(new CGeneralOptions(m_app));
  if (local || rights.AllowLanTest() != 0) AddPage(MakeTestPage(m_app));
  if (serverPagesAllowed) {
    AddPage(MakeServerPage(m_app));
    AddPage(MakeIpRangesPage(m_app));
  }
  if (dialPageAllowed && rights.DirecPc() == 0) AddPage(MakeDialPage(m_app));

  QDialogButtonBox* buttons = AddButtons(true, true);
  connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, [this] { PressOk(); });
  connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QDialog::reject);
  connect(buttons->button(QDialogButtonBox::Help), &QPushButton::clicked, this, [this] { OnHelp(); });
  // Every page's controls exist from the start, so the sheet takes its size once from the
  // largest page and never grows when a page is first shown.
  for (int i = 0; i < PageCount(); ++i) Page(i)->EnsureBuilt();

  OpenOnRememberedPage();
  connect(Tabs(), &QTabWidget::currentChanged, this, [this] {
    if (m_shown) ActivateCurrent();
  });
  m_app.RegisterOpenSheet(this);
  m_app.AddMessageSink(this);
}

CPropertiesDlg::~CPropertiesDlg() {
  OnDestroy();
}

void CPropertiesDlg::Open(CLnmMonitorApp& app) {
  CMonitorSinkWnd* sink = app.SinkWnd();
  if (sink && sink->DialogOpen()) return;
  if (sink) sink->SetDialogOpen(true);
  auto* sheet = new CPropertiesDlg(app);
  connect(sheet, &QDialog::finished, sheet, [sheet, sink = QPointer<CMonitorSinkWnd>(sink)] {
    sheet->OnDestroy();
    if (sink) sink->SetDialogOpen(false);
  });
  if (sink) sink->SetOpenDialog(sheet);
  OpenModal(*sheet);
}

void CPropertiesDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_shown) return;
  m_shown = true;
  m_app.Tray().RegisterIconWindow(this);
  ActivateCurrent();
}

void CPropertiesDlg::setVisible(bool visible) {
  if (visible && !m_placed) {
    m_placed = true;
    monitor_place::Restore(*this, "Position");
  }
  CPropertySheet::setVisible(visible);
}

void CPropertiesDlg::ActivateCurrent() {
  CPropPage* page = ActivePage();
  if (!page) return;
  const bool building = !page->IsInitialized();
  page->Activate();
  PutButtonsLast(*this);
  if (!building) return;
  // A page built just now: its controls show at once (not from the event loop, as controls
  // added to a shown window otherwise do) and the sheet grows to show it whole.
  for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const bool hiddenOnPurpose = child->isHidden() && child->testAttribute(Qt::WA_WState_ExplicitShowHide);
    if (!hiddenOnPurpose && !child->isWindow()) child->show();
  }
  if (page->layout()) page->layout()->activate();
  page->updateGeometry();
  Tabs()->updateGeometry();
  layout()->activate();
  resize(size().expandedTo(sizeHint()));
}

bool CPropertiesDlg::TakesPart(const CPropertyPage& page) const {
  return static_cast<const CPropPage&>(page).IsInitialized();
}

bool CPropertiesDlg::PressOk() {
  if (!ApplyPages()) return false;
  accept();
  return true;
}

void CPropertiesDlg::OnHelp() {
  if (CPropPage* page = ActivePage())
    monitor_help::OpenHelp(m_app, static_cast<int>(page->GetHelpId()), this);
}

void CPropertiesDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    OnHelp();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CPropertiesDlg::OnEngineMessage(const CTzMessage& message) {
  for (int i = 0; i < PageCount(); ++i) Page(i)->OnMessage(message);
}

void CPropertiesDlg::done(int result) {
  OnDestroy();
  QDialog::done(result);
}

void CPropertiesDlg::OnDestroy() {
  if (m_destroyed) return;
  m_destroyed = true;
  m_app.RemoveMessageSink(this);
  m_app.UnregisterOpenSheet(this);
  RememberActivePage();
  if (m_shown) monitor_place::Keep(*this, "Position");
}
