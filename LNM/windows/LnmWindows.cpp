/*
 * Creates the engine's dialogs and opens each through OpenModal, which does not wait for an
 * answer. Results therefore come back later through signals or callbacks, and the caller follows a
 * dialog through the QPointer it passed in, which turns null when the dialog is destroyed. That
 * pointer is set before the dialog opens.
 */
#include "LNM/windows/LnmWindows.h"

#include <QIcon>
#include <QPointer>

#include "LNM/core/LnmEngineApp.h"
#include "LNM/core/LnmResources.h"
#include "LNM/core/LnmStrings.h"
#include "LNM/shared/AboutDlg.h"
#include "LNM/windows/CloseWarningDlg.h"
#include "LNM/windows/PropertiesDlg.h"
#include "common/desktop/OpenModal.h"
#include "common/records/TextFormat.h"
#include "common/records/VersionText.h"
#include "platform/core/StringTable.h"

void CLnmWindows::ConfirmClose(CLnmEngineApp& app, QPointer<QDialog>& shown, std::function<void()> yes) {
  auto* dialog = new CCloseWarningDlg(app.Settings());
  shown = dialog;
  // The callback is moved into the connection, since this function returns before the user
  // answers. Any answer other than kYesId, or an empty callback, does nothing.
  QObject::connect(dialog, &QDialog::finished, dialog, [yes = std::move(yes)](int answer) {
    if (answer == CCloseWarningDlg::kYesId && yes) yes();
  });
  OpenModal(*dialog);
}

void CLnmWindows::OpenPropertySheet(CLnmEngineApp& app, QPointer<QDialog>& shown) {
  auto* sheet = new CPropertiesDlg(app);
  shown = sheet;
  OpenModal(*sheet);
}

void CLnmWindows::ShowAbout(CLnmEngineApp& app, QPointer<QDialog>& shown) {
  ShowAboutBox(app, nullptr, &shown);
}

void CLnmWindows::ShowAboutBox(CLnmEngineApp& app, QWidget* parent, QPointer<QDialog>* shown) {
  using namespace lnm_resources;
  CAboutDlg::Resources resources;
  resources.productName = tz::LoadString(lnm_strings::kAppTitle);
  // Keeps the first line of the title: "A\nB" gives "A". Without a line break find returns npos
  // and the whole text stays.
  resources.productName = resources.productName.substr(0, resources.productName.find('\n'));
  resources.versionLine = FormatText(tz::LoadString(lnm_strings::kVersionFormat), {GetVersionText()});
  resources.legalNotice = tz::LoadString(lnm_strings::kLegalNotice);
  resources.picture = BitmapPath(kAboutPicture);
  resources.smallPicture = BitmapPath(kAboutSmallPicture);
  // One icon object per id, so that the box changes its icon only when the state does.
  resources.stateIcon = [&app] {
    static const QIcon engine = SmallIcon(kEngineIcon);
    static const QIcon connected = SmallIcon(kConnectedIcon);
    return app.GetStateIconId() == kConnectedIcon ? connected : engine;
  };
  auto* dialog = new CAboutDlg(std::move(resources), parent);
  if (shown != nullptr) *shown = dialog;
  OpenModal(*dialog);
}
