#include "LNM/LnmResources.h"

#include <QPixmap>
#include <QPointer>

#include "LNM/LnmEngineApp.h"
#include "LNM/LnmStrings.h"
#include "LNM/shared/AboutDlg.h"
#include "common/records/TextFormat.h"
#include "common/records/VersionText.h"
#include "platform/core/StringTable.h"

namespace lnm_resources {

QString IconPath(int id) {
  return QStringLiteral(":/icons/%1.png").arg(id);
}

QIcon Icon(int id) {
  return QIcon(IconPath(id));
}

QIcon SmallIcon(int id) {
  return QIcon(QPixmap(IconPath(id)).scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

QString BitmapPath(int id) {
  return QStringLiteral(":/bitmaps/%1.bmp").arg(id);
}

void ShowAbout(CLnmEngineApp& app, QWidget* parent, QPointer<QDialog>* shown) {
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

}  // namespace lnm_resources
