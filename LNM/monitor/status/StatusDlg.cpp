/*
 * Shows the connection's state in a dialog built around a status panel, with a caption that
 * follows the link. A timer and the engine's messages both feed the panel, which answers whether
 * the caption must be worked out again. The constructor registers the dialog with the application
 * and OnDestroy undoes that once, whichever way the dialog ends. Placing and first-time set-up
 * wait until the dialog is shown, and the sink window's flag keeps a second one from opening.
 */
#include "LNM/monitor/status/StatusDlg.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "LNM/monitor/app/MonitorHelp.h"
#include "LNM/monitor/app/MonitorSinkWnd.h"
#include "LNM/monitor/settings/LnmMonitorStrings.h"
#include "LNM/monitor/settings/MonitorProfile.h"
#include "LNM/monitor/settings/MonitorWindowPlace.h"
#include "LNM/monitor/status/StatusPanel.h"
#include "LNM/shared/MonitorCodes.h"
#include "common/client/TzMessage.h"
#include "common/desktop/OpenModal.h"
#include "common/records/TextFormat.h"
#include "platform/core/StringTable.h"

CStatusDlg::CStatusDlg(CLnmMonitorApp& app, QWidget* parent) : QDialog(parent), m_app(app) {
  setObjectName(QString::number(kDialogId));
  setWindowTitle(QString::fromStdString(tz::LoadString(monitor_strings::kStatusCaption)));
  m_panel = new CStatusPanel(m_app, this);
  m_panel->SetConnectFromTray(true);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QString::number(kCloseId));
  close->setDefault(true);
  m_advanced = new QPushButton(QStringLiteral("&Advanced..."), this);
  m_advanced->setObjectName(QString::number(kAdvancedId));
  auto* help = new QPushButton(QStringLiteral("&Help"), this);
  help->setObjectName(QString::number(kHelpId));
  m_separator = new QFrame(this);
  m_separator->setObjectName(QString::number(kSeparatorId));
  m_separator->setFrameShape(QFrame::HLine);
  m_separator->setFrameShadow(QFrame::Sunken);

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(close);
  buttons->addWidget(m_advanced);
  buttons->addWidget(help);
  buttons->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(m_panel->StatusArea(), 1);
  top->addLayout(buttons);
  m_publisherLayout = new QVBoxLayout;
  QVBoxLayout* publisher = m_publisherLayout;
  publisher->setContentsMargins(0, 0, 0, 11);
  publisher->addWidget(m_panel->PublisherArea());
  auto* layout = new QVBoxLayout(this);
  // Nothing below the publisher panel's own margin: without the panel the dialog ends at
  // the separator line.
  layout->setContentsMargins(11, 11, 11, 0);
  layout->addLayout(top);
  layout->addWidget(m_separator);
  layout->addLayout(publisher);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_advanced, &QPushButton::clicked, this, [this] { OnAdvanced(); });
  connect(help, &QPushButton::clicked, this, [this] { monitor_help::CallViewer(m_app, kHelpContext); });
  m_timer.setInterval(kTimerMs);
  connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });

  // Registered last, because an engine message is passed straight to the panel, which must exist
  // by then.
  m_app.RegisterOpenStatusDialog(this);
  m_app.AddMessageSink(this);
}

CStatusDlg::~CStatusDlg() {
  OnDestroy();
}

// Does nothing while the sink window says a dialog is open; without a sink window there is no such
// check. The flag is set before the dialog is built, so a call arriving meanwhile also returns.
// The finished handler holds the sink through a QPointer, as the window may be gone by then.
void CStatusDlg::Open(CLnmMonitorApp& app) {
  CMonitorSinkWnd* sink = app.SinkWnd();
  if (sink && sink->DialogOpen()) return;
  if (sink) sink->SetDialogOpen(true);
  auto* dialog = new CStatusDlg(app);
  connect(dialog, &QDialog::finished, dialog, [dialog, sink = QPointer<CMonitorSinkWnd>(sink)] {
    dialog->OnDestroy();
    if (sink) sink->SetDialogOpen(false);
  });
  if (sink) sink->SetOpenDialog(dialog);
  OpenModal(*dialog);
}

// The stored place is restored before the window appears, so it does not jump, and only on the
// first show, so a later one leaves it where the user moved it.
void CStatusDlg::setVisible(bool visible) {
  if (visible && !m_placed) {
    m_placed = true;
    monitor_place::Restore(*this, "Position2");
  }
  QDialog::setVisible(visible);
}

// Qt also sends show events later, for instance when a minimized window is restored; the flag
// keeps the set-up to the first.
void CStatusDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!m_initialized) InitDialog();
}

void CStatusDlg::InitDialog() {
  m_initialized = true;
  m_app.Tray().RegisterIconWindow(this);
  m_timer.start();
  raise();
  activateWindow();
  m_panel->ApplyShowRules(true);
  m_advanced->setVisible(m_app.SheetAllowed());
  if (CMonitorProfile::GetInt("Setup", "ShowAds", 1) == 0) {
    m_panel->PublisherArea()->hide();
    // The 11 pixel margin would otherwise remain as a strip below the separator. The layout is
    // activated at once so that the separator's geometry is current when read. QRect::bottom() is
    // the last row inside, hence the 1: a line at y 200, 2 high, has bottom 201 and gives a height
    // of 202.
    m_publisherLayout->setContentsMargins(0, 0, 0, 0);
    layout()->activate();
    resize(width(), m_separator->geometry().bottom() + 1);
  }
}

void CStatusDlg::OnTimer() {
  if (m_panel->OnTick()) UpdateCaption();
}

void CStatusDlg::UpdateCaption() {
  const int32_t word = m_app.Status();
  std::string caption;
  // The order decides when several bits are set: online wins over dialing, and dialing over
  // offline. With none of them the general caption is used.
  if ((word & link_status::kOnline) != 0) {
    caption = FormatText(tz::LoadString(monitor_strings::kConnectedTo), {m_app.GetConnectionName()});
    m_panel->SetSecondLine(std::string());
  } else if ((word & link_status::kDialing) != 0) {
    caption = FormatText(tz::LoadString(monitor_strings::kConnectingTo), {m_app.GetConnectionName()});
    // The caption names what is dialed; why a try failed stays below it.
    m_panel->ClearUnlessReason();
  } else if ((word & link_status::kOffline) != 0) {
    caption = tz::LoadString(monitor_strings::kNotConnected);
  } else {
    caption = tz::LoadString(monitor_strings::kStatusCaption);
  }
  const QString text = QString::fromStdString(caption);
  // Runs often from the timer, so an unchanged title is not set again.
  if (windowTitle() != text) setWindowTitle(text);
}

void CStatusDlg::OnEngineMessage(const CTzMessage& message) {
  if (message.GetCode() != monitor_codes::kDialerState && message.GetCode() != monitor_codes::kLinkStatistics)
    return;
  if (m_panel->OnMessage(message)) UpdateCaption();
}

void CStatusDlg::OnAdvanced() {
  // The sink is fetched before accept(), which runs the closing work and the finished handler. The
  // command is posted after that, when the dialog-open flag has been cleared, and only if the
  // window still exists.
  QPointer<CMonitorSinkWnd> sink = m_app.SinkWnd();
  accept();
  if (sink) sink->PostCommand(CMonitorSinkWnd::kProperties);
}

void CStatusDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    monitor_help::OpenHelp(m_app, kHelpContext, this);
    return;
  }
  QDialog::keyPressEvent(event);
}

// Accepting, rejecting and closing the dialog all come through here. OnDestroy goes first so that
// the place is kept while the window is still showing.
void CStatusDlg::done(int result) {
  OnDestroy();
  QDialog::done(result);
}

// Reached from done(), from the finished handler and from the destructor, so all but the first
// call return at once. The destructor's call covers a dialog deleted without being finished.
void CStatusDlg::OnDestroy() {
  if (m_destroyed) return;
  m_destroyed = true;
  m_timer.stop();
  m_app.RemoveMessageSink(this);
  m_app.UnregisterOpenStatusDialog(this);
  // A dialog that was never shown has no place of its own, and keeping it would overwrite the
  // stored one.
  if (m_initialized) monitor_place::Keep(*this, "Position2");
}
