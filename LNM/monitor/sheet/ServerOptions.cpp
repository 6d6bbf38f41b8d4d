#include "LNM/monitor/sheet/ServerOptions.h"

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
#include "LNM/shared/MonitorCodes.h"
#include "common/client/TzMessage.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"

namespace {

struct Value {
  const char* name;
  int control;  // the box of a flag; 0 for the two edits
  const char* label;
};

// In the order the page asks for them and sends them back.
constexpr Value kValues[CServerOptions::kValueCount] = {
    {"IpAddr", 0, nullptr},
    {"Port", 0, nullptr},
    {"WarnBeforeClosing", CServerOptions::kWarnBeforeClosing, "&Warn before closing"},
    {"HangUpOnExit", CServerOptions::kHangUpOnExit, "Disconnect on e&xit if server dialed"},
    {"AllowConfigDialer", CServerOptions::kAllowConfigDialer, "A&llow remote dialer configuration"},
    {"AllowConfigICS", CServerOptions::kAllowConfigIcs, "Allow remote I&CS configuration"},
    {"AllowRemoteConfig", CServerOptions::kAllowRemoteConfig,
     "Allow remote server and IP &Ranges configuration"},
    {"AllowLanTest", CServerOptions::kAllowLanTest, "Allow remote LA&N connection testing"},
    {"AllowAdvanced", CServerOptions::kAllowAdvanced, "Allow remote ad&vanced monitoring"},
    {"AllowRemoteDisconnect", CServerOptions::kAllowRemoteDisconnect, "Allow rem&ote disconnect"},
};
constexpr int kIpAddrIndex = 0;
constexpr int kPortIndex = 1;
constexpr int kAdvancedIndex = 8;
// The boxes that only mean something while remote monitors get the full sheet.
constexpr int kDependentIndexes[] = {4, 5, 6, 7};

constexpr char kPortRangeText[] = "Please enter an integer between 1 and 65535.";
constexpr char kWaitingText[] = "Waiting for the LNM Server's settings...";
constexpr char kAwayText[] =
    "The LNM Server cannot be reached now.  Its settings show here once it answers again.";
constexpr char kNotSentText[] =
    "The changes on the Server page cannot be sent: the LNM Server they were made for is no longer "
    "connected.\n\nCancel closes without them; open the sheet again to change the settings of the "
    "LNM Server that is connected now.";

// A port as typed: decimal digits only (blanks around allowed), 1 to 65535.
bool ParsePort(const QString& text, uint32_t* port) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || trimmed.size() > 5) return false;
  uint32_t value = 0;
  for (const QChar c : trimmed) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    value = value * 10 + static_cast<uint32_t>(c.unicode() - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

}  // namespace

CServerOptions::CServerOptions(CLnmMonitorApp& app, QWidget* parent)
    : CPropPage(kDialogId, QStringLiteral("Server"), parent), m_app(app), m_link(app) {
  m_waitTimer.setInterval(kWaitTickMs);
  QObject::connect(&m_waitTimer, &QTimer::timeout, this, [this] { OnWaitTick(); });
}

QCheckBox* CServerOptions::Box(int valueIndex) const {
  return Control<QCheckBox>(kValues[valueIndex].control);
}

void CServerOptions::BuildControls() {
  m_reason = Named(new QLabel(this), kReason);
  m_reason->setWordWrap(true);
  m_ipAddrEdit = Named(new QLineEdit(this), kIpAddr);
  m_portEdit = Named(new QLineEdit(this), kPort);
  auto* form = new QGridLayout;
  auto addRow = [&](const char* label, QLineEdit* edit, const char* note) {
    auto* text = new QLabel(QString::fromUtf8(label), this);
    text->setBuddy(edit);
    const int row = form->rowCount();
    form->addWidget(text, row, 0);
    // An address is read whole or misread: the field never gets narrower than one of the
    // usual width, which holds the longest address.
    edit->setMinimumWidth(edit->sizeHint().width());
    form->addWidget(edit, row, 1);
    form->addWidget(new QLabel(QString::fromUtf8(note), this), row, 2);
  };
  addRow("Accept Connections on this &IP Address only:", m_ipAddrEdit, "(blank is any)");
  addRow("&Port Number:", m_portEdit, "(962 default)");
  form->setColumnStretch(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_reason);
  layout->addLayout(form);
  for (int i = kPortIndex + 1; i < kValueCount; ++i) {
    auto* box = Named(new QCheckBox(QString::fromUtf8(kValues[i].label), this), kValues[i].control);
    layout->addWidget(box);
    if (i == kAdvancedIndex) {
      QObject::connect(box, &QCheckBox::clicked, this, [this] {
        SetModified();
        m_flags[kAdvancedIndex] = Box(kAdvancedIndex)->isChecked() ? 1 : 0;
        ApplyDependencyRule();
      });
    } else {
      QObject::connect(box, &QCheckBox::clicked, this, [this] { SetModified(); });
    }
  }
  // Not offered on this system (sharing is configured on the engine's machine); their
  // values still travel.
  Box(2)->hide();
  Box(5)->hide();
  layout->addStretch(1);
  auto* about = Named(new QPushButton(QStringLiteral("&About..."), this), kAbout);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(about);
  layout->addLayout(bottom);
  for (QLineEdit* edit : {m_ipAddrEdit, m_portEdit})
    QObject::connect(edit, &QLineEdit::textEdited, this, [this] { SetModified(); });
  QObject::connect(about, &QPushButton::clicked, this, [this] { monitor_resources::OpenAbout(m_app, this); });
}

void CServerOptions::OnInitDialog() {
  UpdateData(false);
  Ask();
}

void CServerOptions::Ask() {
  m_link.Bind();
  m_answered = 0;
  if (m_link.IsOpen()) {
    m_link.RequestSetting(monitor_codes::kGetSetupValue, false, kValues[kIpAddrIndex].name);
    for (int i = kPortIndex; i < kValueCount; ++i)
      m_link.RequestSetting(monitor_codes::kGetSetupValue, true, kValues[i].name);
  }
  UpdateReadiness();
}

void CServerOptions::OnWaitTick() {
  // A link made since the page asked: the engine is back, ask it.
  if (!m_link.IsCurrent() && m_app.EngineLink() != nullptr && !IsModified()) {
    Ask();
    return;
  }
  UpdateReadiness();
}

void CServerOptions::UpdateReadiness() {
  const bool ready = AllAnswersArrived();
  // Until the engine's values are in, the page shows defaults: drawn disabled, saying why.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child != m_reason && child != Control(kAbout)) child->setEnabled(ready);
  }
  if (ready) {
    m_reason->hide();
    m_waitTimer.stop();
    Box(5)->setEnabled(m_app.Permissions().IcsAvailable() != 0);
    ApplyDependencyRule();
    return;
  }
  const char* text = m_link.IsOpen() ? kWaitingText : kAwayText;
  if (m_reason->text() != QString::fromUtf8(text)) m_reason->setText(QString::fromUtf8(text));
  m_reason->show();
  if (!m_waitTimer.isActive()) m_waitTimer.start();
}

void CServerOptions::ApplyDependencyRule() {
  const bool advanced = m_flags[kAdvancedIndex] != 0;
  for (int index : kDependentIndexes) Box(index)->setEnabled(advanced && AllAnswersArrived());
}

bool CServerOptions::UpdateData(bool save) {
  if (!save) {
    // An edit whose value the engine has not told yet stays empty while the page is drawn
    // disabled: the page's own default is no value of the engine's, whose address is often
    // blank (every address) and whose port may be another.
    const bool addressKnown = (m_answered & (1u << kIpAddrIndex)) != 0;
    const bool portKnown = (m_answered & (1u << kPortIndex)) != 0;
    m_ipAddrEdit->setText(addressKnown ? QString::fromStdString(m_ipAddr) : QString());
    m_portEdit->setText(portKnown ? QString::number(m_port) : QString());
    for (int i = kPortIndex + 1; i < kValueCount; ++i) Box(i)->setChecked(m_flags[i] != 0);
    return true;
  }
  uint32_t port = 0;
  if (!ParsePort(m_portEdit->text(), &port)) {
    tz::OpenMessageBox(kPortRangeText, monitor_strings::BoxCaption(), tz::kMbOk | tz::kMbIconExclamation);
    // Its window has the focus back once the box is read.
    m_portEdit->setFocus();
    m_portEdit->selectAll();
    return false;
  }
  m_ipAddr = m_ipAddrEdit->text().toStdString();
  m_port = port;
  for (int i = kPortIndex + 1; i < kValueCount; ++i) m_flags[i] = Box(i)->isChecked() ? 1 : 0;
  return true;
}

void CServerOptions::OnMessage(const CTzMessage& message) {
  if (!IsInitialized()) return;
  if (!m_link.IsCurrent()) {
    // Messages of a link made since the page asked: the engine is back, or another one
    // answers there. What the page shows came from the one before: it asks again, unless the
    // user changed something, which is then never sent to this one (apply says so).
    if (m_app.EngineLink() != nullptr && !IsModified()) Ask();
    return;
  }
  if (message.GetCode() != monitor_codes::kSetupValue) return;
  CTzMessage answer = message;
  answer.SplitNameValue();
  for (int i = 0; i < kValueCount; ++i) {
    if (!answer.NameIs(kValues[i].name)) continue;
    if (i == kIpAddrIndex) {
      m_ipAddr = answer.GetValue();
    } else if (i == kPortIndex) {
      m_port = static_cast<uint32_t>(CLnmMonitorApp::WireNumber(answer.GetValue()));
    } else {
      m_flags[i] = CLnmMonitorApp::WireNumber(answer.GetValue());
    }
    m_answered |= 1u << i;
    UpdateData(false);
    if (i == kAdvancedIndex) ApplyDependencyRule();
    if (AllAnswersArrived()) UpdateReadiness();
    return;
  }
}

bool CServerOptions::OnKillActive() {
  return UpdateData(true);
}

bool CServerOptions::OnApply() {
  if (!IsModified()) return true;
  // Before every answer is in, the page holds defaults, not the engine's values; a change
  // that cannot go now is never dropped unsaid.
  if (!AllAnswersArrived() || !m_link.IsOpen()) {
    tz::OpenMessageBox(kNotSentText, monitor_strings::BoxCaption(), tz::kMbOk | tz::kMbIconExclamation);
    return false;
  }
  if (!OnKillActive()) return false;
  m_link.SendSetting(monitor_codes::kSetSetupValue, kValues[kIpAddrIndex].name, std::string_view(m_ipAddr));
  m_link.SendSetting(monitor_codes::kSetSetupValue, kValues[kPortIndex].name, static_cast<int32_t>(m_port));
  for (int i = kPortIndex + 1; i < kValueCount; ++i)
    m_link.SendSetting(monitor_codes::kSetSetupValue, kValues[i].name, m_flags[i]);
  return CPropertyPage::OnApply();
}
