#include "LNM/monitor/sheet/DodOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "LNM/monitor/app/LnmMonitorApp.h"
#include "LNM/monitor/app/MonitorResources.h"
#include "LNM/monitor/settings/LnmMonitorStrings.h"
#include "LNM/shared/MonitorCodes.h"
#include "common/client/TzMessage.h"
#include "common/records/DodEntry.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"

namespace {

constexpr char kAutoDialName[] = "AutoDial";
constexpr char kIdleName[] = "IdleDisconnect";
// Asked as a number, the engine answers only whether it holds one: 1 or 0.
constexpr char kPasswordName[] = "Password";
constexpr char kIntegerText[] = "Please enter an integer.";
constexpr char kIntro[] =
    "When told to dial, the LNM Server needs to know what it should dial.  Select the desired phone "
    "book entry here.";
constexpr char kWaitingText[] = "Waiting for the LNM Server's dial settings...";
constexpr char kAwayText[] =
    "The LNM Server cannot be reached now.  Its dial settings show here once it answers again.";
constexpr char kUnreadableText[] = "The LNM Server cannot list its phone book entries:";
constexpr char kUnreadableFallback[] = "the phone book cannot be read";
constexpr char kKeepsText[] = "It keeps dialing \"%1\" as before.";
constexpr char kNotSentText[] =
    "The changes on the Dial page cannot be sent: the LNM Server they were made for is no longer "
    "connected.\n\nCancel closes without them; open the sheet again to change the settings of the "
    "LNM Server that is connected now.";
constexpr char kNotYetText[] =
    "The changes on the Dial page cannot be sent yet: the LNM Server has not sent all of its dial "
    "settings.\n\nOK sends them once the page shows its settings; Cancel closes without them.";

// A whole number as typed: an optional sign and decimal digits, blanks around, 32 bits.
bool ParseInteger(const QString& text, int32_t* value) {
  bool ok = false;
  const int parsed = text.trimmed().toInt(&ok, 10);
  if (ok) *value = parsed;
  return ok;
}

}  // namespace

CDodOptions::CDodOptions(CLnmMonitorApp& app, QWidget* parent)
    : CPropPage(kDialogId, QStringLiteral("Dial"), parent), m_app(app), m_link(app) {
  m_waitTimer.setInterval(kWaitTickMs);
  QObject::connect(&m_waitTimer, &QTimer::timeout, this, [this] { OnWaitTick(); });
}

CDodOptions::~CDodOptions() = default;

void CDodOptions::BuildControls() {
  auto* intro = new QLabel(QString::fromUtf8(kIntro), this);
  intro->setWordWrap(true);
  m_reason = Named(new QLabel(this), kReason);
  m_reason->setWordWrap(true);
  m_reason->hide();
  m_list = Named(new QComboBox(this), kEntryList);
  m_userEdit = Named(new QLineEdit(this), kUserName);
  m_passwordEdit = Named(new QLineEdit(this), kPassword);
  m_passwordEdit->setEchoMode(QLineEdit::Password);
  m_domainEdit = Named(new QLineEdit(this), kDomain);
  m_callbackEdit = Named(new QLineEdit(this), kCallbackNumber);
  m_autoDialBox = Named(new QCheckBox(QStringLiteral("Au&tomatically Dial"), this), kAutoDial);
  m_idleEdit = Named(new QLineEdit(this), kIdleSeconds);
  auto* about = Named(new QPushButton(QStringLiteral("&About..."), this), kAbout);

  auto* grid = new QGridLayout;
  std::vector<QWidget*>& controls = m_controls;
  controls = {m_list, m_userEdit, m_passwordEdit, m_domainEdit, m_callbackEdit, m_autoDialBox, m_idleEdit};
  auto row = [&](const char* text, QWidget* control, bool shown) {
    auto* label = new QLabel(QString::fromUtf8(text), this);
    label->setBuddy(control);
    const int at = grid->rowCount();
    grid->addWidget(label, at, 0);
    grid->addWidget(control, at, 1);
    controls.push_back(label);
    if (!shown) {
      label->hide();
      control->hide();
    }
    return label;
  };
  row("&Phone Book Entry to Dial:", m_list, true);
  row("&User Name:", m_userEdit, true);
  row("Pa&ssword:", m_passwordEdit, true);
  // Exchanged with the engine all the same, but not offered on this system.
  row("&Domain:", m_domainEdit, false);
  row("&Call Back Number:", m_callbackEdit, false);
  m_autoDialBox->hide();
  grid->addWidget(m_autoDialBox, grid->rowCount(), 1);
  row("&Hangup after idle for:", m_idleEdit, false);
  auto* idleNote = new QLabel(QStringLiteral("(seconds, 300)"), this);
  idleNote->hide();
  controls.push_back(idleNote);
  grid->addWidget(idleNote, grid->rowCount() - 1, 2);
  grid->setColumnStretch(1, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(about);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addWidget(m_reason);
  layout->addLayout(grid);
  layout->addStretch(1);
  layout->addLayout(bottom);

  QObject::connect(m_list, &QComboBox::currentIndexChanged, this, [this] { OnSelectionChange(); });
  for (QLineEdit* edit : {m_userEdit, m_passwordEdit, m_domainEdit, m_callbackEdit, m_idleEdit})
    QObject::connect(edit, &QLineEdit::textEdited, this, [this] { OnUserChange(); });
  QObject::connect(m_autoDialBox, &QCheckBox::clicked, this, [this] { OnUserChange(); });
  QObject::connect(about, &QPushButton::clicked, this, [this] { monitor_resources::OpenAbout(m_app, this); });
}

void CDodOptions::OnInitDialog() {
  m_loading = true;
  UpdateData(false);
  m_selection = -1;
  OnSelectionChange();
  Ask();
  m_loading = false;
}

void CDodOptions::Ask() {
  const bool loading = m_loading;
  m_loading = true;
  m_link.Bind();
  m_answered = 0;
  m_configured.reset();
  m_entries.clear();
  {
    const QSignalBlocker quiet(m_list);
    m_list->clear();
  }
  m_selection = -1;
  m_entryFound = false;
  m_passwordStored = false;
  m_phoneBookPasswords.clear();
  m_phoneBookError.clear();
  // What showed came from the engine of another link.
  m_userName.clear();
  m_password.clear();
  m_domain.clear();
  m_callbackNumber.clear();
  UpdateData(false);
  ShowPasswordKept();
  if (m_link.IsOpen()) {
    m_link.SendCode(monitor_codes::kGetDialEntry);
    m_link.SendCode(monitor_codes::kListPhoneBook);
    m_link.RequestSetting(monitor_codes::kGetDialValue, true, kAutoDialName);
    m_link.RequestSetting(monitor_codes::kGetDialValue, true, kIdleName);
    m_link.RequestSetting(monitor_codes::kGetDialValue, true, kPasswordName);
  }
  m_loading = loading;
  UpdateReadiness();
}

bool CDodOptions::TakesNewLink() const {
  // The user's changes were made against what the old link read: they are never sent to
  // another, and the page keeps them to say so on apply.
  return !m_link.IsCurrent() && m_app.EngineLink() != nullptr && !m_userChanged;
}

void CDodOptions::OnWaitTick() {
  if (TakesNewLink()) {
    // The page's own mark was for what the old link read.
    SetModified(false);
    Ask();
    return;
  }
  UpdateReadiness();
}

void CDodOptions::UpdateReadiness() {
  const bool ready = IsPageEnabled();
  // Until the engine's values are in, the page shows nothing of its own to change: drawn
  // disabled, saying why.
  for (QWidget* control : m_controls) control->setEnabled(ready);
  if (AllAnswersArrived()) m_waitTimer.stop();
  if (ready) {
    m_reason->hide();
    return;
  }
  QString text;
  if (!m_phoneBookError.empty()) {
    text = QString::fromUtf8(kUnreadableText) + QLatin1Char('\n') + QString::fromStdString(m_phoneBookError);
    if (m_configured && !m_configured->m_entryName.empty())
      text += QStringLiteral("\n") +
              QString::fromUtf8(kKeepsText).arg(QString::fromStdString(m_configured->m_entryName));
  } else {
    text = QString::fromUtf8(m_link.IsOpen() ? kWaitingText : kAwayText);
  }
  if (m_reason->text() != text) m_reason->setText(text);
  m_reason->show();
  if (!AllAnswersArrived() && !m_waitTimer.isActive()) m_waitTimer.start();
}

void CDodOptions::OnUserChange() {
  m_userChanged = true;
  SetModified();
}

bool CDodOptions::UpdateData(bool save) {
  if (!save) {
    m_userEdit->setText(QString::fromStdString(m_userName));
    m_passwordEdit->setText(QString::fromStdString(m_password));
    m_domainEdit->setText(QString::fromStdString(m_domain));
    m_callbackEdit->setText(QString::fromStdString(m_callbackNumber));
    m_autoDialBox->setChecked(m_autoDial);
    m_idleEdit->setText(QString::number(m_idleSeconds));
    return true;
  }
  int32_t idle = 0;
  if (!ParseInteger(m_idleEdit->text(), &idle)) {
    tz::OpenMessageBox(kIntegerText, monitor_strings::BoxCaption(), tz::kMbOk | tz::kMbIconExclamation);
    // Its window has the focus back once the box is read.
    m_idleEdit->setFocus();
    return false;
  }
  m_idleSeconds = idle;
  m_userName = m_userEdit->text().toStdString();
  m_password = m_passwordEdit->text().toStdString();
  m_domain = m_domainEdit->text().toStdString();
  m_callbackNumber = m_callbackEdit->text().toStdString();
  m_autoDial = m_autoDialBox->isChecked();
  return true;
}

void CDodOptions::FillFrom(const CDodEntry& entry) {
  m_userName = entry.m_userName;
  m_password = entry.m_password;
  m_domain = entry.m_domain;
  m_callbackNumber = entry.m_callbackNumber;
  UpdateData(false);
  ShowPasswordKept();
}

void CDodOptions::ShowPasswordKept() {
  // The engine's password belongs to its configured entry; another entry, applied with the
  // edit empty, takes the phone book's password for it.
  bool kept = false;
  if (m_list->currentIndex() >= 0) {
    const std::string selected = m_list->currentText().toStdString();
    const bool configured =
        m_configured && !m_configured->m_entryName.empty() && selected == m_configured->m_entryName;
    kept = configured ? m_passwordStored : m_phoneBookPasswords.count(selected) != 0;
  }
  m_passwordEdit->setPlaceholderText(kept ? QString::fromLatin1(kPasswordKept) : QString());
}

void CDodOptions::OnSelectionChange() {
  const int selected = m_list->currentIndex();
  if (selected != m_selection && selected >= 0 && selected < static_cast<int>(m_entries.size())) {
    FillFrom(*m_entries[static_cast<size_t>(selected)]);
    if (!m_loading) OnUserChange();
  }
  m_selection = selected;
}

void CDodOptions::OnMessage(const CTzMessage& message) {
  if (!IsInitialized()) return;
  if (!m_link.IsCurrent()) {
    // Messages of a link made since the page asked: the engine is back, or another one
    // answers there. What the page shows came from the one before.
    if (TakesNewLink()) {
      SetModified(false);
      Ask();
    }
    return;
  }
  switch (message.GetCode()) {
    case monitor_codes::kDialEntry: {
      std::unique_ptr<CDodEntry> entry = ParseObjectMessage<CDodEntry>(message);
      if (!entry) return;
      m_configured = std::move(entry);
      m_answered |= kEntryAnswer;
      ShowPasswordKept();
      if (AllAnswersArrived()) UpdateReadiness();
      return;
    }
    case monitor_codes::kPhoneBookUnreadable:
      m_phoneBookError = message.GetText().empty() ? std::string(kUnreadableFallback) : message.GetText();
      UpdateReadiness();
      return;
    case monitor_codes::kPhoneBookPassword:
      if (message.GetId() != 0) {
        m_phoneBookPasswords.insert(message.GetText());
      } else {
        m_phoneBookPasswords.erase(message.GetText());
      }
      ShowPasswordKept();
      return;
    case monitor_codes::kPhoneBookEntry: {
      std::unique_ptr<CDodEntry> entry = ParseObjectMessage<CDodEntry>(message);
      if (!entry) return;
      m_loading = true;
      const int index = m_list->count();
      const bool configuredKnown = m_configured && !m_configured->m_entryName.empty();
      const bool matches = configuredKnown && m_configured->m_entryName == entry->m_entryName;
      {
        // A list's first item would select itself; which item is selected is the page's rule.
        const QSignalBlocker quiet(m_list);
        const int before = m_list->currentIndex();
        m_list->addItem(QString::fromStdString(entry->m_entryName));
        m_list->setCurrentIndex(before);
      }
      m_entries.push_back(std::move(entry));
      if (index == 0 && !configuredKnown) {
        m_list->setCurrentIndex(0);
      } else if (matches) {
        {
          const QSignalBlocker quiet(m_list);
          m_list->setCurrentIndex(index);
        }
        m_selection = index;
        // The engine's stored user and the rest show, not the phone book's.
        FillFrom(*m_configured);
        m_entryFound = true;
      }
      m_loading = false;
      return;
    }
    case monitor_codes::kDialValue: {
      CTzMessage answer = message;
      answer.SplitNameValue();
      if (answer.NameIs(kPasswordName)) {
        // Not a value of the page's own: it changes nothing to apply.
        m_passwordStored = CLnmMonitorApp::WireNumber(answer.GetValue()) != 0;
        ShowPasswordKept();
        return;
      }
      if (answer.NameIs(kAutoDialName)) {
        m_autoDial = CLnmMonitorApp::WireNumber(answer.GetValue()) != 0;
        m_answered |= kAutoDialAnswer;
      } else if (answer.NameIs(kIdleName)) {
        m_idleSeconds = CLnmMonitorApp::WireNumber(answer.GetValue());
        m_answered |= kIdleAnswer;
      } else {
        return;
      }
      UpdateData(false);
      // No configured entry was found in the phone book: what the page shows now is a choice
      // the engine does not hold yet. A phone book that could not be read offers no choice.
      if (!m_entryFound && m_phoneBookError.empty()) SetModified();
      if (AllAnswersArrived()) UpdateReadiness();
      return;
    }
    default:
      return;
  }
}

bool CDodOptions::OnKillActive() {
  return UpdateData(true);
}

bool CDodOptions::OnApply() {
  if (!IsModified()) return true;
  // Before every answer is in the page may hold an empty entry name, and the changes of a
  // link that went belong to its engine: they are never dropped unsaid.
  if (!m_link.IsOpen() || !AllAnswersArrived()) {
    tz::OpenMessageBox(!m_link.IsOpen() ? kNotSentText : kNotYetText, monitor_strings::BoxCaption(),
                       tz::kMbOk | tz::kMbIconExclamation);
    return false;
  }
  if (!OnKillActive()) return false;
  const CDodEntry entry(m_list->currentText().toStdString(), m_userName, m_password, m_domain,
                        m_callbackNumber);
  m_link.SendObjectMessage(entry, monitor_codes::kSetDialEntry);
  m_link.SendSetting(monitor_codes::kSetDialValue, kAutoDialName, m_autoDial ? 1 : 0);
  m_link.SendSetting(monitor_codes::kSetDialValue, kIdleName, m_idleSeconds);
  // The entry may now dial with another password, or with none.
  m_link.RequestSetting(monitor_codes::kGetDialValue, true, kPasswordName);
  m_userChanged = false;
  return CPropertyPage::OnApply();
}
