#include "LNM/PropertiesDlg.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>
#include <atomic>

#include "LNM/DodOptions.h"
#include "LNM/GeneralOptions.h"
#include "LNM/ICSConfiguration.h"
#include "LNM/IpRangesPropPage.h"
#include "LNM/LnmEngineApp.h"
#include "LNM/LnmResources.h"
#include "LNM/LnmStrings.h"
#include "platform/core/StringTable.h"

namespace {

// For the process's lifetime, as the sheet is only ever open on the engine thread.
std::atomic<int> g_lastPage{0};

}  // namespace

int CPropertiesDlg::RememberedPage() {
  return g_lastPage.load();
}

CPropertiesDlg::CPropertiesDlg(CLnmEngineApp& app, QWidget* parent) : QDialog(parent), m_app(app) {
  setWindowTitle(QString::fromStdString(tz::LoadString(lnm_strings::kSheetCaption)));
  m_tabs = new QTabWidget(this);
  m_pages = {new CGeneralOptions(app), new CICSConfiguration(app), new CIpRangesPropPage(app),
             new CDodOptions(app)};
  const char* titles[] = {"General", "ICS", "IP Ranges", "Dial"};
  for (size_t i = 0; i < m_pages.size(); ++i) {
    m_tabs->addTab(m_pages[i], QString::fromLatin1(titles[i]));
    m_pages[i]->SetModifiedHandler([this] { UpdateApply(); });
  }
  auto* buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QString::number(kOkId));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QString::number(kCancelId));
  m_apply = buttons->button(QDialogButtonBox::Apply);
  m_apply->setObjectName(QString::number(kApplyId));
  connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, [this] {
    if (ApplyPages()) accept();
  });
  connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QDialog::reject);
  connect(m_apply, &QPushButton::clicked, this, [this] { ApplyPages(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tabs);
  layout->addWidget(buttons);
  const int remembered = g_lastPage.load();
  m_tabs->setCurrentIndex(remembered >= 0 && remembered < m_tabs->count() ? remembered : 0);
  UpdateApply();
  RefreshIcon();
  m_timer.setInterval(kTickMs);
  connect(&m_timer, &QTimer::timeout, this, &CPropertiesDlg::RefreshIcon);
}

void CPropertiesDlg::UpdateApply() {
  bool modified = false;
  for (const CLnmPropertyPage* page : m_pages) modified |= page->IsModified();
  m_apply->setEnabled(modified);
}

bool CPropertiesDlg::ApplyPages() {
  for (size_t i = 0; i < m_pages.size(); ++i) {
    if (m_pages[i]->IsModified() && !m_pages[i]->Apply()) {
      m_tabs->setCurrentIndex(static_cast<int>(i));
      UpdateApply();
      return false;
    }
  }
  UpdateApply();
  return true;
}

void CPropertiesDlg::RefreshIcon() {
  const int id = m_app.GetStateIconId();
  if (id == m_iconId) return;
  m_iconId = id;
  setWindowIcon(lnm_resources::SmallIcon(id));
}

void CPropertiesDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  const CLnmSettings::Rect unset{-1, -1, -1, -1};
  const CLnmSettings::Rect stored = m_app.Settings().ReadWindowPosition(unset);
  const bool any = stored.left != -1 || stored.top != -1 || stored.right != -1 || stored.bottom != -1;
  // A place on a screen that is no longer there is not used.
  if (any && QGuiApplication::screenAt(QPoint(stored.left, stored.top)) != nullptr)
    move(stored.left, stored.top);
  m_timer.start();
}

void CPropertiesDlg::done(int result) {
  if (!m_closed) {
    m_closed = true;
    m_timer.stop();
    g_lastPage.store(m_tabs->currentIndex());
    const QRect frame = frameGeometry();
    m_app.Settings().WriteWindowPosition({frame.left(), frame.top(), frame.right() + 1, frame.bottom() + 1});
  }
  QDialog::done(result);
}
