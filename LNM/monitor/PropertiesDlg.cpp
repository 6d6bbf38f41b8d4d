#include "LNM/monitor/PropertiesDlg.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "LNM/monitor/ConnectionPage.h"
#include "LNM/monitor/GeneralOptions.h"
#include "LNM/monitor/LnmMonitorStrings.h"
#include "LNM/monitor/MonitorHelp.h"
#include "LNM/monitor/MonitorProfile.h"
#include "LNM/monitor/MonitorSinkWnd.h"
#include "LNM/monitor/PropPage.h"
#include "LNM/monitor/SheetPages.h"
#include "platform/core/StringTable.h"

namespace {

// The page the sheet was last closed on, for the program's run; the sheet only ever opens
// on the program's one thread.
int g_keptPage = 0;

const char* const kPositionNames[] = {"Left", "Top", "Right", "Bottom"};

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

int CPropertiesDlg::KeptPage() {
  return g_keptPage;
}

CPropertiesDlg::CPropertiesDlg(CLnmMonitorApp& app, QWidget* parent) : QDialog(parent), m_app(app) {
  setWindowTitle(QString::fromStdString(tz::LoadString(monitor_strings::kProgramName)));
  const CMonitorPermissions& rights = m_app.Permissions();
  m_local = (m_app.Status() & CLnmMonitorApp::kUnavailable) == 0 && m_app.IsEngineLocal();
  m_serverPagesAllowed = m_local || rights.AllowRemoteConfig() != 0;
  m_dialPageAllowed = m_local || rights.AllowConfigDialer() != 0;
  m_tabs = new QTabWidget(this);
  // Every page's tab in sight: the sheet is as wide as its tabs.
  m_tabs->setUsesScrollButtons(false);
  AddPage(new CConnection(m_app));
  AddPage(new CGeneralOptions(m_app));
  if (m_local || rights.AllowLanTest() != 0) AddPage(MakeTestPage(m_app));
  if (m_serverPagesAllowed) {
    AddPage(MakeServerPage(m_app));
    AddPage(MakeIpRangesPage(m_app));
  }
  if (m_dialPageAllowed && rights.DirecPc() == 0) AddPage(MakeDialPage(m_app));

  auto* buttons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply | QDialogButtonBox::Help,
      this);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName(QString::number(kOkId));
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  cancel->setObjectName(QString::number(kCancelId));
  m_apply = buttons->button(QDialogButtonBox::Apply);
  m_apply->setObjectName(QString::number(kApplyId));
  QPushButton* help = buttons->button(QDialogButtonBox::Help);
  help->setObjectName(QString::number(kHelpId));
  connect(ok, &QPushButton::clicked, this, [this] { PressOk(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_apply, &QPushButton::clicked, this, [this] { ApplyPages(); });
  connect(help, &QPushButton::clicked, this, [this] { OnHelp(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tabs);
  layout->addWidget(buttons);
  // Every page's controls exist from the start, so the sheet takes its size once from the
  // largest page and never grows when a page is first shown.
  for (CPropPage* page : m_pages) page->EnsureBuilt();

  m_tabs->setCurrentIndex(g_keptPage >= 0 && g_keptPage < PageCount() ? g_keptPage : 0);
  connect(m_tabs, &QTabWidget::currentChanged, this, [this] {
    if (m_shown) ActivateCurrent();
  });
  UpdateApply();
  m_app.RegisterOpenSheet(this);
  m_app.AddMessageSink(this);
}

CPropertiesDlg::~CPropertiesDlg() {
  OnDestroy();
}

void CPropertiesDlg::AddPage(CPropPage* page) {
  m_tabs->addTab(page, page->Caption());
  m_pages.push_back(page);
  page->SetModifiedHandler([this] { UpdateApply(); });
}

void CPropertiesDlg::ShowModal(CLnmMonitorApp& app) {
  QPointer<CMonitorSinkWnd> sink = app.SinkWnd();
  if (sink && sink->DialogOpen()) return;
  if (sink) sink->SetDialogOpen(true);
  // Deleted from the event loop: something inside exec may still hold it.
  QPointer<CPropertiesDlg> sheet = new CPropertiesDlg(app);
  sheet->exec();
  if (sheet) {
    sheet->OnDestroy();
    sheet->deleteLater();
  }
  if (sink) sink->SetDialogOpen(false);
}

CPropPage* CPropertiesDlg::ActivePage() const {
  const int index = m_tabs->currentIndex();
  return index >= 0 && index < PageCount() ? Page(index) : nullptr;
}

void CPropertiesDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_shown) return;
  m_shown = true;
  m_app.Tray().RegisterIconWindow(this);
  int rect[4];
  bool stored = false;
  for (int i = 0; i < 4; ++i) {
    rect[i] = CMonitorProfile::GetInt("Position", kPositionNames[i], -1);
    stored |= rect[i] != -1;
  }
  if (stored) move(rect[0], rect[1]);
  ActivateCurrent();
}

void CPropertiesDlg::ActivateCurrent() {
  QPointer<CPropertiesDlg> self(this);
  QPointer<CPropPage> page = ActivePage();
  if (!page) return;
  const bool building = !page->IsInitialized();
  page->Activate();
  // A box inside the page's activation may have outlived the sheet.
  if (!self) return;
  PutButtonsLast(*this);
  if (!page || !building) return;
  // A page built just now: its controls show at once (not from the event loop, as controls
  // added to a shown window otherwise do) and the sheet grows to show it whole.
  for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const bool hiddenOnPurpose = child->isHidden() && child->testAttribute(Qt::WA_WState_ExplicitShowHide);
    if (!hiddenOnPurpose && !child->isWindow()) child->show();
  }
  if (page->layout()) page->layout()->activate();
  page->updateGeometry();
  m_tabs->updateGeometry();
  layout()->activate();
  resize(size().expandedTo(sizeHint()));
}

void CPropertiesDlg::UpdateApply() {
  bool modified = false;
  for (const CPropPage* page : m_pages) modified |= page->IsModified();
  m_apply->setEnabled(modified);
}

bool CPropertiesDlg::ApplyPages() {
  QPointer<CPropertiesDlg> self(this);
  for (size_t i = 0; i < m_pages.size(); ++i) {
    CPropPage* page = m_pages[i];
    if (!page->IsInitialized()) continue;
    const bool applied = page->OnApply();
    // A box inside the page's apply may have outlived the sheet.
    if (!self) return false;
    if (!applied) {
      m_tabs->setCurrentIndex(static_cast<int>(i));
      UpdateApply();
      return false;
    }
  }
  UpdateApply();
  return true;
}

bool CPropertiesDlg::PressOk() {
  QPointer<CPropertiesDlg> self(this);
  if (!ApplyPages() || !self) return false;
  accept();
  return true;
}

void CPropertiesDlg::OnHelp() {
  if (CPropPage* page = ActivePage()) monitor_help::ShowHelp(m_app, page->HelpId());
}

void CPropertiesDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    OnHelp();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CPropertiesDlg::OnEngineMessage(const CTzMessage& message) {
  QPointer<CPropertiesDlg> self(this);
  for (CPropPage* page : m_pages) {
    page->OnMessage(message);
    if (!self) return;
  }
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
  g_keptPage = m_tabs->currentIndex() >= 0 ? m_tabs->currentIndex() : 0;
  if (!m_shown) return;
  const QRect frame = frameGeometry();
  const int values[] = {frame.left(), frame.top(), frame.right() + 1, frame.bottom() + 1};
  for (int i = 0; i < 4; ++i) CMonitorProfile::WriteInt("Position", kPositionNames[i], values[i]);
}
