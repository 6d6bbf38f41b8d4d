#include "LNM/windows/LnmWindows.h"

#include <QIcon>
#include <QPointer>

#include "LNM/core/LnmEngineApp.h"
#include "LNM/core/LnmResources.h"
#include "LNM/core/LnmStrings.h"
#include "LNM/shared/AboutDlg.h"
#include "LNM/windows/CloseWarningDlg.h"
#include "LNM/windows/PropertiesDlg.h"
#include "common/records/TextFormat.h"
#include "common/records/VersionText.h"
#include "platform/core/StringTable.h"

bool CLnmWindows::ConfirmClose(CLnmEngineApp& app, QPointer<QDialog>& shown) {
  QPointer<CCloseWarningDlg> dialog = new CCloseWarningDlg(app.Settings());
  shown = dialog.data();
  const int answer = dialog->exec();
  if (dialog) dialog->deleteLater();
  return answer == CCloseWarningDlg::kYesId;
}

void CLnmWindows::OpenPropertySheet(CLnmEngineApp& app, QPointer<QDialog>& shown) {
  QPointer<CPropertiesDlg> sheet = new CPropertiesDlg(app);
  shown = sheet.data();
  sheet->exec();
  if (sheet) sheet->deleteLater();
}

void CLnmWindows::ShowAbout(CLnmEngineApp& app, QPointer<QDialog>& shown) {
  ShowAboutBox(app, nullptr, &shown);
}

void CLnmWindows::ShowAboutBox(CLnmEngineApp& app, QWidget* parent, QPointer<QDialog>* shown) {
  using namespace lnm_resources;
  CAboutDlg::Resources resources;
  resources.productName = tz::LoadString(lnm_strings::kAppTitle);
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
  // The box may outlive this call's frame only as far as deleteLater takes it.
  QPointer<CAboutDlg> dialog = new CAboutDlg(std::move(resources), parent);
  if (shown != nullptr) *shown = dialog.data();
  dialog->exec();
  if (dialog) dialog->deleteLater();
}
