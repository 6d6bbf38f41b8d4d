/*
 * Shows three stored settings in two edits and a check box and writes them back on Apply.
 * BuildControls fills the controls from the application and the profile, so the page asks the
 * engine for nothing and has no OnInitDialog. A change in a control only marks the page modified.
 * OnKillActive judges the port text alone, and OnApply runs it again before the first write, so a
 * refused port leaves all three settings as they were.
 */
#include "LNM/monitor/sheet/GeneralOptions.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "LNM/monitor/app/LnmMonitorApp.h"
#include "LNM/monitor/app/MonitorResources.h"
#include "LNM/monitor/settings/LnmMonitorStrings.h"
#include "LNM/monitor/settings/MonitorProfile.h"
#include "platform/core/MessageBox.h"

namespace {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

}  // namespace

CGeneralOptions::CGeneralOptions(CLnmMonitorApp& app, QWidget* parent)
    : CPropPage(kDialogId, QStringLiteral("General"), parent), m_app(app) {}

void CGeneralOptions::BuildControls() {
  // The address in effect, fallbacks included.
  const std::string address = m_app.GetEngineAddress();
  const int32_t port =
      CMonitorProfile::GetInt("Setup", "Port", static_cast<int32_t>(CLnmMonitorApp::kDefaultPort));
  m_address = Named(new QLineEdit(QString::fromStdString(address), this), kAddressId);
  m_port = Named(new QLineEdit(QString::number(port), this), kPortId);
  m_advanced =
      Named(new QCheckBox(QStringLiteral("&Start LNM Monitor in \"Advanced Mode\""), this), kAdvancedModeId);
  m_advanced->setChecked(CMonitorProfile::GetInt("Setup", "PropsByDefault", 0) != 0);
  auto* about = Named(new QPushButton(QStringLiteral("&About..."), this), kAboutId);

  auto* addressLabel = new QLabel(QStringLiteral("&LNM Server IP Address:"), this);
  addressLabel->setBuddy(m_address);
  auto* portLabel = new QLabel(QStringLiteral("&Port Number:"), this);
  portLabel->setBuddy(m_port);
  auto* grid = new QGridLayout;
  grid->addWidget(addressLabel, 0, 0);
  grid->addWidget(m_address, 0, 1, 1, 2);
  grid->addWidget(portLabel, 1, 0);
  grid->addWidget(m_port, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("(962 default)"), this), 1, 2);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(about);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(m_advanced);
  layout->addStretch(1);
  layout->addLayout(bottom);

  // Connected after the controls have their initial values, so filling them does not mark the page
  // modified.
  connect(m_address, &QLineEdit::textChanged, this, [this] { SetModified(); });
  connect(m_port, &QLineEdit::textChanged, this, [this] { SetModified(); });
  connect(m_advanced, &QCheckBox::clicked, this, [this] { SetModified(); });
  connect(about, &QPushButton::clicked, this, [this] { monitor_resources::OpenAbout(m_app, window()); });
}

bool CGeneralOptions::OnKillActive() {
  // Without controls there is no text to judge, so a page that was not built refuses nothing.
  if (!m_port) return true;
  bool number = false;
  // toInt clears the flag both for text that is no number and for one too large for an int: 70000
  // parses and gets the range message, while 99999999999 gets the "enter an integer" one.
  const int port = m_port->text().trimmed().toInt(&number);
  if (number && port >= kLowestPort && port <= kHighestPort) return true;
  const std::string refusal = number ? "Please enter an integer between " + std::to_string(kLowestPort) +
                                           " and " + std::to_string(kHighestPort) + "."
                                     : std::string("Please enter an integer.");
  tz::OpenMessageBox(refusal, monitor_strings::BoxCaption(), tz::kMbOk | tz::kMbIconExclamation);
  // Its window has the focus back once the box is read.
  m_port->setFocus();
  // The refused text is left in place but selected, so typing replaces it.
  m_port->selectAll();
  return false;
}

bool CGeneralOptions::OnApply() {
  if (!m_port) return true;
  if (!OnKillActive()) return false;
  // Parses the same trimmed text that OnKillActive has just accepted, so the result lies in
  // 1..65535 and the cast to unsigned keeps its value.
  const int port = m_port->text().trimmed().toInt();
  CMonitorProfile::WriteString("Setup", "EngineIPAddr", m_address->text().toStdString());
  m_app.SetEnginePort(static_cast<unsigned>(port));
  CMonitorProfile::WriteInt("Setup", "PropsByDefault", m_advanced->isChecked() ? 1 : 0);
  SetModified(false);
  return true;
}
