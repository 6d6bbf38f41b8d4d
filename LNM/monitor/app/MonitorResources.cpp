/*
 * Fills the About box from the string table and the bitmap paths, registers it with the tray and
 * opens it without waiting for it to close.
 */
#include "LNM/monitor/app/MonitorResources.h"

#include "LNM/monitor/app/LnmMonitorApp.h"
#include "LNM/monitor/settings/LnmMonitorStrings.h"
#include "common/desktop/OpenModal.h"
#include "common/records/TextFormat.h"
#include "common/records/VersionText.h"
#include "platform/core/StringTable.h"

namespace monitor_resources {

// The path lies in Qt's compiled-in resources: 279 gives ":/monitor/bitmaps/279.bmp".
QString BitmapPath(int id) {
  return QStringLiteral(":/monitor/bitmaps/%1.bmp").arg(id);
}

CAboutDlg::Resources AboutResources() {
  CAboutDlg::Resources resources;
  resources.productName = tz::LoadString(monitor_strings::kProductName);
  resources.versionLine = FormatText(tz::LoadString(monitor_strings::kVersionLine), {GetVersionText()});
  resources.legalNotice = tz::LoadString(monitor_strings::kLegalNotice);
  resources.picture = BitmapPath(kAboutPicture);
  resources.smallPicture = BitmapPath(kAboutSmallPicture);
  return resources;
}

CAboutDlg* OpenAbout(CLnmMonitorApp& app, QWidget* parent) {
  auto* box = new CAboutDlg(AboutResources(), parent);
  app.Tray().RegisterIconWindow(box);
  OpenModal(*box);
  // Closing deletes the box, so a caller that keeps this pointer needs to notice when it goes.
  return box;
}

}  // namespace monitor_resources
