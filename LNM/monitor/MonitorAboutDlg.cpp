/*
 * Builds the About box on a grid and turns left clicks on four of its labels into opened links. A
 * QLabel here gives no click signal of its own, so the box installs itself as event filter on the
 * labels; the filter picks the address and OpenLink passes it to the set opener, or to the desktop
 * when none is set. The opener and the open hook are shared by all boxes in the process and stay
 * in force until they are replaced. Run owns the box it shows and blocks until that box is closed.
 */
#include "LNM/monitor/MonitorAboutDlg.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include "LNM/monitor/LnmMonitorApp.h"
#include "LNM/monitor/LnmMonitorStrings.h"
#include "LNM/monitor/MonitorIcons.h"
#include "engine/control/shared/VersionText.h"
#include "platform/core/StringTable.h"

namespace {

// Created on first use, so it can be set before any box exists. While it is empty, OpenLink goes
// to the desktop.
CMonitorAboutDlg::LinkOpener& Opener() {
  static CMonitorAboutDlg::LinkOpener opener;
  return opener;
}

std::function<void(CMonitorAboutDlg&)>& OpenHook() {
  static std::function<void(CMonitorAboutDlg&)> hook;
  return hook;
}

QLabel* LinkLabel(const QString& text, const char* id, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(id));
  QFont font = label->font();
  font.setUnderline(true);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: blue"));
  label->setCursor(Qt::PointingHandCursor);
  return label;
}

QPixmap Logo() {
  // The product's picture: the connected state's icon, large, on a plate.
  QPixmap pixmap(64, 64);
  pixmap.fill(QColor(0xE8, 0xEE, 0xF4));
  QPainter painter(&pixmap);
  // The 16-pixel icon is scaled to 48 and drawn at 8, which leaves an even border: 8 + 48 + 8 =
  // 64.
  painter.drawPixmap(8, 8, MonitorIcon(monitor_icons::kConnected).pixmap(16, 16).scaled(48, 48));
  return pixmap;
}

}  // namespace

CMonitorAboutDlg::CMonitorAboutDlg(CLnmMonitorApp& app, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("100"));
  const QString product = QString::fromStdString(tz::LoadString(monitor_strings::kProductName));
  setWindowTitle(QStringLiteral("About %1").arg(product));
  auto* layout = new QGridLayout(this);

  m_logo = new QLabel(this);
  m_logo->setObjectName(QStringLiteral("1361"));
  m_logo->setPixmap(Logo());
  m_logo->setCursor(Qt::PointingHandCursor);
  // The logo spans rows 0 to 2 of the left column, which leaves row 3 there for the second
  // picture, beside the mail link.
  layout->addWidget(m_logo, 0, 0, 3, 1, Qt::AlignTop);

  auto* name = new QLabel(product, this);
  QFont big = name->font();
  big.setBold(true);
  big.setPointSize(big.pointSize() + 2);
  name->setFont(big);
  layout->addWidget(name, 0, 1);

  std::string version = tz::LoadString(monitor_strings::kVersionLine);
  const size_t mark = version.find("%s");
  // The two characters of the placeholder give way to the version; a text without one is shown as
  // it stands.
  if (mark != std::string::npos) version.replace(mark, 2, GetVersionText());
  layout->addWidget(new QLabel(QString::fromStdString(version), this), 1, 1);

  m_webLink = LinkLabel(QStringLiteral("www.brambleworks.example"), "1091", this);
  m_mailLink = LinkLabel(QStringLiteral("linkwatch@brambleworks.example"), "1176", this);
  layout->addWidget(m_webLink, 2, 1);
  layout->addWidget(m_mailLink, 3, 1);

  auto* notice =
      new QPlainTextEdit(QString::fromStdString(tz::LoadString(monitor_strings::kLegalNotice)), this);
  notice->setReadOnly(true);
  notice->setFixedHeight(60);
  layout->addWidget(notice, 4, 0, 1, 2);

  // The second picture: the state icon on magenta, the magenta shown as the dialog's own.
  m_picture = new QLabel(this);
  m_picture->setObjectName(QStringLiteral("1077"));
  m_picture->setPixmap(MonitorIcon(monitor_icons::kConnected).pixmap(32, 32));
  m_picture->setCursor(Qt::PointingHandCursor);
  layout->addWidget(m_picture, 3, 0, Qt::AlignCenter);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons, 5, 0, 1, 2);

  // Needs all four labels to exist, so it comes after the layout is built.
  for (QLabel* clickable : {m_webLink, m_mailLink, m_logo, m_picture}) clickable->installEventFilter(this);
  app.RegisterIconWindow(this);
}

void CMonitorAboutDlg::SetLinkOpener(LinkOpener opener) {
  Opener() = std::move(opener);
}

void CMonitorAboutDlg::SetOpenHook(std::function<void(CMonitorAboutDlg&)> hook) {
  OpenHook() = std::move(hook);
}

void CMonitorAboutDlg::OpenLink(const std::string& url) {
  if (Opener()) {
    Opener()(url);
    return;
  }
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

bool CMonitorAboutDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (watched == m_mailLink) {
      OpenLink(kMailLink);
      // True ends the event here, so the label doesn't handle the press as well. Other buttons and
      // events go on to the base class.
      return true;
    }
    if (watched == m_webLink || watched == m_logo || watched == m_picture) {
      OpenLink(kWebLink);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CMonitorAboutDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (OpenHook()) {
    QPointer<CMonitorAboutDlg> self(this);
    // Queued, so the hook runs from the event loop after the show event has been handled, and may
    // close the box. It is looked up again at that point because it may have been cleared in
    // between.
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (self && OpenHook()) OpenHook()(*self);
        },
        Qt::QueuedConnection);
  }
}

void CMonitorAboutDlg::Run(CLnmMonitorApp& app) {
  // Deleted from the event loop: something inside exec may still hold it.
  QPointer<CMonitorAboutDlg> box = new CMonitorAboutDlg(app);
  // Closing must not delete the box while exec is still running on it; the deletion is left to
  // deleteLater below.
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  box->exec();
  if (box) box->deleteLater();
}
