/*
 * Assembles the engine's four property pages into one sheet and keeps its page and place from one
 * opening to the next. The constructor builds the pages and buttons, setVisible restores the place
 * before the first show, and done saves page and place on the way out. A timer runs from show to
 * close and polls the link state for the window icon.
 */
#include "LNM/windows/PropertiesDlg.h"

#include <QDialogButtonBox>
#include <QPushButton>

#include <optional>
#include <string>

#include "LNM/core/LnmEngineApp.h"
#include "LNM/core/LnmResources.h"
#include "LNM/core/LnmStrings.h"
#include "LNM/windows/DodOptions.h"
#include "LNM/windows/GeneralOptions.h"
#include "LNM/windows/ICSConfiguration.h"
#include "LNM/windows/IpRangesPropPage.h"
#include "common/desktop/WindowPlace.h"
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
  // Comes after the AddPage calls, since the remembered page must exist before it can be opened.
  OpenOnRememberedPage();
  RefreshIcon();
  m_timer.setInterval(kTickMs);
  connect(&m_timer, &QTimer::timeout, this, &CPropertiesDlg::RefreshIcon);
}

void CPropertiesDlg::RefreshIcon() {
  const int id = m_app.GetStateIconId();
  // The timer calls this ten times a second, so the icon is loaded and set only when the id
  // differs from the last one.
  if (id == m_iconId) return;
  m_iconId = id;
  setWindowIcon(lnm_resources::SmallIcon(id));
}

void CPropertiesDlg::setVisible(bool visible) {
  // Placed before the desktop first sees the window, so that what it adds around it is the
  // same as when the place was kept.
  if (visible && !m_placed) {
    m_placed = true;
    const CLnmSettings::Rect unset{-1, -1, -1, -1};
    const CLnmSettings::Rect stored = m_app.Settings().ReadWindowPosition(unset);
    // Position -1 in all four fields means nothing was stored; a single other value counts as a
    // stored place, so a window at left -1 is still restored.
    const bool any = stored.left != -1 || stored.top != -1 || stored.right != -1 || stored.bottom != -1;
    const std::string geometry = m_app.Settings().ReadWindowGeometry();
    CWindowPlace::Restore(*this, QByteArray(geometry.data(), static_cast<qsizetype>(geometry.size())),
                          any ? std::optional<QPoint>(QPoint(stored.left, stored.top)) : std::nullopt);
  }
  CPropertySheet::setVisible(visible);
}

void CPropertiesDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  m_timer.start();
}

void CPropertiesDlg::done(int result) {
  // The place and page are saved on the first call only; a later one just passes its result on.
  if (!m_closed) {
    m_closed = true;
    m_timer.stop();
    RememberActivePage();
    // A sheet that was never shown has no place of its own and must not overwrite the stored one.
    if (m_placed) {
      const QRect frame = CWindowPlace::Frame(*this);
      // QRect's right and bottom are the last pixels inside, so one is added to store the edges
      // just outside: left 100 with width 400 has right() 499 and stores 500.
      m_app.Settings().WriteWindowPosition(
          {frame.left(), frame.top(), frame.right() + 1, frame.bottom() + 1});
      const QByteArray geometry = CWindowPlace::Geometry(*this);
      m_app.Settings().WriteWindowGeometry(
          std::string(geometry.constData(), static_cast<size_t>(geometry.size())));
    }
  }
  QDialog::done(result);
}
