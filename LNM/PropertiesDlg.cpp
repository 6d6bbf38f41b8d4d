/*
 * Builds the engine's property sheet and ties it to the link state and the stored settings. The
 * constructor adds the pages and buttons, showing the sheet restores its place and starts the icon
 * timer, and closing it stops the timer and stores page and place.
 */
#include "LNM/PropertiesDlg.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include "LNM/DodOptions.h"
#include "LNM/GeneralOptions.h"
#include "LNM/ICSConfiguration.h"
#include "LNM/IpRangesPropPage.h"
#include "LNM/LnmEngineApp.h"
#include "LNM/LnmResources.h"
#include "LNM/LnmStrings.h"
#include "common/pages/RememberedPage.h"
#include "platform/core/StringTable.h"

namespace {

// For the process's lifetime; the sheet is only ever open on the engine thread.
CRememberedPage g_rememberedPage;

}  // namespace

int CPropertiesDlg::RememberedPage() {
  return g_rememberedPage.Get();
}

CPropertiesDlg::CPropertiesDlg(CLnmEngineApp& app, QWidget* parent)
    : CPropertySheet(g_rememberedPage, parent), m_app(app) {
  setWindowTitle(QString::fromStdString(tz::LoadString(lnm_strings::kSheetCaption)));
  AddPage(new CGeneralOptions(app));
  AddPage(new CICSConfiguration(app));
  AddPage(new CIpRangesPropPage(app));
  AddPage(new CDodOptions(app));
  QDialogButtonBox* buttons = AddButtons(true, false);
  connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, [this] {
    // A page that refuses its values keeps the sheet open.
    if (ApplyPages()) accept();
  });
  connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QDialog::reject);
  // Runs after the AddPage calls, since the remembered page must exist before it can be selected.
  OpenOnRememberedPage();
  RefreshIcon();
  m_timer.setInterval(kTickMs);
  connect(&m_timer, &QTimer::timeout, this, &CPropertiesDlg::RefreshIcon);
}

void CPropertiesDlg::RefreshIcon() {
  const int id = m_app.GetStateIconId();
  // Runs on every tick, so the icon is rebuilt only when the id changes.
  if (id == m_iconId) return;
  m_iconId = id;
  setWindowIcon(lnm_resources::SmallIcon(id));
}

void CPropertiesDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  const CLnmSettings::Rect unset{-1, -1, -1, -1};
  const CLnmSettings::Rect stored = m_app.Settings().ReadWindowPosition(unset);
  // Only -1 on all four edges means nothing is stored; a window at left -1 with other edges set
  // still counts.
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
    RememberActivePage();
    const QRect frame = frameGeometry();
    // QRect's right() is left plus width minus 1, so a frame at 100 that is 400 wide gives 499 and
    // 500 is stored.
    m_app.Settings().WriteWindowPosition({frame.left(), frame.top(), frame.right() + 1, frame.bottom() + 1});
  }
  QDialog::done(result);
}
