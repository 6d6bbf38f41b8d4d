#include "LNM/windows/GeneralOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "LNM/core/EngineSinkWnd.h"
#include "LNM/core/LnmEngineApp.h"
#include "LNM/core/LnmResources.h"
#include "LNM/core/LnmStrings.h"
#include "LNM/shared/MonitorCodes.h"
#include "LNM/shared/TzInformation.h"
#include "platform/core/StringTable.h"

namespace {

struct Check {
  int id;
  LnmSetup value;
  const char* text;
};

const Check kChecks[] = {
    {CGeneralOptions::kWarnBeforeClosing, LnmSetup::kWarnBeforeClosing, "&Warn before closing"},
    {CGeneralOptions::kHangUpOnExit, LnmSetup::kHangUpOnExit, "Disconnect on e&xit if engine dialed"},
    {CGeneralOptions::kAllowConfigDialer, LnmSetup::kAllowConfigDialer, "Allow remote &dialer configuration"},
    {CGeneralOptions::kAllowConfigIcs, LnmSetup::kAllowConfigIcs, "Allow remote &ICS configuration"},
    {CGeneralOptions::kAllowRemoteConfig, LnmSetup::kAllowRemoteConfig, "Allow remote &configuration"},
    {CGeneralOptions::kAllowLanTest, LnmSetup::kAllowLanTest, "Allow remote &LAN test"},
    {CGeneralOptions::kAllowAdvanced, LnmSetup::kAllowAdvanced, "Allow ad&vanced monitoring"},
    {CGeneralOptions::kAllowRemoteDisconnect, LnmSetup::kAllowRemoteDisconnect, "Allow rem&ote disconnect"},
};

}  // namespace

CGeneralOptions::CGeneralOptions(CLnmEngineApp& app, QWidget* parent)
    : CLnmPropertyPage(app, kDialogId, "General", parent) {
  const QString any = QString::fromStdString(tz::LoadString(lnm_strings::kAnyAddress));
  m_address = Named(new QComboBox(this), kAddress);
  m_address->setEditable(true);
  m_address->addItem(any);
  // This machine's own addresses; no name is looked up.
  for (const std::string& address : CTzInformation::ReadMachineAddresses())
    m_address->addItem(QString::fromStdString(address));
  m_port = Named(new QLineEdit(QString::number(m_app.Settings().Get(LnmSetup::kPort)), this), kPort);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&IP Address:"), m_address);
  form->addRow(QStringLiteral("&Port Number:"), m_port);
  auto* checks = new QGridLayout;
  int row = 0;
  for (const Check& check : kChecks) {
    auto* box = Named(new QCheckBox(QString::fromLatin1(check.text), this), check.id);
    box->setChecked(m_app.Settings().Get(check.value) != 0);
    connect(box, &QCheckBox::toggled, this, [this] { SetModified(); });
    checks->addWidget(box, row / 2, row % 2);
    ++row;
  }

  m_icon = Named(new QLabel(this), kStateIcon);
  m_icon->setFixedSize(32, 32);
  m_status = Named(new QLabel(this), kStatusText);
  m_status->setWordWrap(true);
  m_error = Named(new QLabel(this), kErrorText);
  m_error->setWordWrap(true);
  m_connect = Named(new QPushButton(QStringLiteral("&Connect"), this), kConnect);
  m_disconnect = Named(new QPushButton(QStringLiteral("&Disconnect"), this), kDisconnect);
  auto* about = Named(new QPushButton(QStringLiteral("&About..."), this), kAbout);
  auto* link = new QGroupBox(QStringLiteral("Status"), this);
  auto* linkLayout = new QGridLayout(link);
  linkLayout->addWidget(m_icon, 0, 0, 2, 1, Qt::AlignTop);
  linkLayout->addWidget(m_status, 0, 1);
  linkLayout->addWidget(m_error, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_connect);
  buttons->addWidget(m_disconnect);
  buttons->addStretch(1);
  linkLayout->addLayout(buttons, 2, 0, 1, 2);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(checks);
  layout->addWidget(link);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(about);
  layout->addLayout(bottom);

  connect(m_address, &QComboBox::currentTextChanged, this, [this] { SetModified(); });
  connect(m_port, &QLineEdit::textEdited, this, [this] { SetModified(); });
  connect(m_connect, &QPushButton::clicked, this, [this] {
    if (CEngineSinkWnd* window = m_app.SinkWindow()) window->SetLastErrorText(std::string());
    m_app.Dial();
  });
  connect(m_disconnect, &QPushButton::clicked, this, [this] {
    if (CEngineSinkWnd* window = m_app.SinkWindow()) window->SetLastErrorText(std::string());
    m_app.HangUp();
  });
  connect(about, &QPushButton::clicked, this, [this] { ShowAbout(); });

  // The stored address is selected when listed and shown as text either way.
  const std::string stored = m_app.Settings().GetIpAddr();
  const QString shown = stored.empty() ? any : QString::fromStdString(stored);
  const int index = m_address->findText(shown);
  if (index >= 0) m_address->setCurrentIndex(index);
  m_address->setEditText(shown);
  const int32_t status = m_app.GetStatusFlags();
  if ((status & link_status::kOnline) && !(status & link_status::kOwnConnection)) {
    m_connect->hide();
    m_disconnect->hide();
  }
  SetModified(false);
  m_timer.setInterval(kTickMs);
  connect(&m_timer, &QTimer::timeout, this, &CGeneralOptions::OnTick);
  OnTick();
}

void CGeneralOptions::showEvent(QShowEvent* event) {
  m_timer.start();
  CLnmPropertyPage::showEvent(event);
}

void CGeneralOptions::OnTick() {
  const std::string text = m_app.GetStatusText();
  if (text != m_statusText) {
    m_statusText = text;
    m_status->setText(QString::fromStdString(text));
  }
  const int32_t status = m_app.GetStatusFlags();
  int icon = lnm_resources::kOnlineIcon;
  if (status & link_status::kOffline) {
    icon = lnm_resources::kOfflineIcon;
  } else if (status & link_status::kUnavailable) {
    icon = lnm_resources::kUnavailableIcon;
  } else if (status & link_status::kDialing) {
    icon = kDialingFrames[m_frame];
    m_frame = (m_frame + 1) % static_cast<int>(std::size(kDialingFrames));
  }
  if (status & (link_status::kOffline | link_status::kUnavailable)) {
    const CEngineSinkWnd* window = m_app.SinkWindow();
    const std::string error = window ? window->GetLastErrorText() : std::string();
    if (error != m_errorText) {
      m_errorText = error;
      m_error->setText(QString::fromStdString(error));
    }
  }
  if (icon == m_shownIcon) return;
  m_shownIcon = icon;
  m_icon->setPixmap(lnm_resources::Icon(icon).pixmap(32, 32));
  if ((status & link_status::kOnline) && !(status & link_status::kOwnConnection)) {
    m_connect->hide();
    m_disconnect->hide();
    return;
  }
  switch (icon) {
    case lnm_resources::kOfflineIcon:
      m_connect->show();
      m_connect->setEnabled(true);
      m_disconnect->hide();
      break;
    case lnm_resources::kUnavailableIcon:
      m_connect->show();
      m_connect->setEnabled(false);
      m_disconnect->setEnabled(false);
      break;
    case lnm_resources::kOnlineIcon:
      m_disconnect->show();
      m_disconnect->setEnabled(true);
      m_connect->hide();
      break;
    default:
      break;
  }
}

bool CGeneralOptions::OnKillActive() {
  int port = 0;
  return CheckRange(m_port->text(), 1, 65535, &port);
}

bool CGeneralOptions::OnApply() {
  if (!OnKillActive()) return false;
  const int port = m_port->text().trimmed().toInt();
  CLnmSettings& settings = m_app.Settings();
  settings.SetSetupSetting("Port 1" + std::to_string(port));
  for (const Check& check : kChecks) {
    const bool on = Control<QCheckBox>(check.id)->isChecked();
    settings.SetSetupSetting(std::string(CLnmSettings::NameOf(check.value)) + " 1" + (on ? "1" : "0"));
  }
  std::string address = m_address->currentText().trimmed().toStdString();
  if (address == tz::LoadString(lnm_strings::kAnyAddress)) address.clear();
  settings.SetSetupSetting("IpAddr 0" + address);
  SetModified(false);
  return true;
}
