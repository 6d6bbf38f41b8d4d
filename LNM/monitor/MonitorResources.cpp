/*
 * Supplies the About box with the monitor's texts and pictures and shows it modally. The texts
 * come from the string table, the pictures from the program's built-in Qt resources by number.
 */
#include "LNM/monitor/MonitorResources.h"

#include <QPointer>

#include "LNM/monitor/LnmMonitorApp.h"
#include "LNM/monitor/LnmMonitorStrings.h"
#include "common/records/TextFormat.h"
#include "common/records/VersionText.h"
#include "platform/core/StringTable.h"

namespace monitor_resources {

// An id of 12 gives ":/monitor/bitmaps/12.bmp".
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

void ShowAbout(CLnmMonitorApp& app, QWidget* parent) {
  // Deleted from the event loop: something inside exec may still hold it.
  QPointer<CAboutDlg> box = new CAboutDlg(AboutResources(), parent);
  app.Tray().RegisterIconWindow(box);
  box->exec();
  // The pointer is null if the box was destroyed during exec, for instance along with its parent.
  if (box) box->deleteLater();
}

}  // namespace monitor_resources
