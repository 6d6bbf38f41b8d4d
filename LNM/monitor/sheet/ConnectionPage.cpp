/*
 * Builds a sheet page around a CStatusPanel and feeds it: messages go to its OnMessage, and the
 * timer, started in OnInitDialog, drives its OnTick. The panel exists only once BuildControls has
 * run, so the handlers that pass something to it check m_panel for null first.
 */
#include "LNM/monitor/sheet/ConnectionPage.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "LNM/monitor/app/LnmMonitorApp.h"
#include "LNM/monitor/app/MonitorResources.h"
#include "LNM/monitor/app/MonitorSinkWnd.h"
#include "LNM/monitor/settings/MonitorProfile.h"
#include "LNM/monitor/sheet/PropertiesDlg.h"
#include "LNM/monitor/status/StatusPanel.h"
#include "LNM/monitor/tray/MonitorTrayIcon.h"

CConnection::CConnection(CLnmMonitorApp& app, QWidget* parent)
    : CPropPage(kDialogId, QStringLiteral("Connection"), parent), m_app(app) {
  m_timer.setInterval(kTimerMs);
  connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

void CConnection::BuildControls() {
  setWindowIcon(MonitorIcon(kProgramIcon));
  m_panel = new CStatusPanel(m_app, this);
  auto* statusOnly = Named(new QPushButton(QStringLiteral("&Status Only..."), this), kStatusOnlyId);
  auto* about = Named(new QPushButton(QStringLiteral("&About..."), this), kAboutId);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(statusOnly);
  buttons->addWidget(about);
  buttons->addStretch(1);
  auto* top = new QHBoxLayout;
  // The panel hands out two separate areas, which the page places itself: status at the top,
  // publisher at the bottom.
  top->addWidget(m_panel->StatusArea(), 1);
  top->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addStretch(1);
  layout->addWidget(m_panel->PublisherArea());
  connect(statusOnly, &QPushButton::clicked, this, [this] { OnStatusOnly(); });
  connect(about, &QPushButton::clicked, this, [this] { monitor_resources::OpenAbout(m_app, window()); });
}

void CConnection::OnInitDialog() {
  m_timer.start();
  OnSetActive();
}

void CConnection::OnSetActive() {
  // Read again at each activation, so a changed setting shows the next time the page becomes
  // active; a missing value counts as 1.
  if (m_panel) m_panel->ApplyShowRules(CMonitorProfile::GetInt("Setup", "ShowAds", 1) != 0);
}

void CConnection::OnMessage(const CTzMessage& message) {
  if (m_panel) m_panel->OnMessage(message);
}

void CConnection::OnTimer() {
  if (m_panel) m_panel->OnTick();
}

void CConnection::OnStatusOnly() {
  // Fetched before PressOk, in case closing the sheet takes this page with it: after that call
  // only the local pointer is used, and QPointer turns null if the window has gone.
  QPointer<CMonitorSinkWnd> sink = m_app.SinkWnd();
  // Null when the page sits in another kind of window; there is then no sheet to close and the
  // command is posted at once.
  auto* sheet = dynamic_cast<CPropertiesDlg*>(window());
  // The status dialog only in the sheet's place: a page that keeps the sheet open keeps it.
  if (sheet && !sheet->PressOk()) return;
  if (sink) sink->PostCommand(CMonitorSinkWnd::kStatus);
}
