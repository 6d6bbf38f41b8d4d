/*
 * Shows the engine's general settings as edits and check boxes and sends the user's changes back
 * through the session's socket. The constructor builds the controls from one table,
 * OnInitialUpdate asks for each value by name, and OnUpdate stores and shows each answer. Edits
 * that lose the focus, clicked boxes and the Apply button lead to SaveAll, which sends nothing
 * until every answer is in. The table, the Value enum and the arrays of texts, numbers and
 * controls share one index. A port or address that cannot be accepted tells the document that it
 * may not close.
 */
#include "TzOrrery/pages/form/ConfigOptionsView.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "TzOrrery/pages/form/FormFields.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryDoc.h"
#include "common/client/TzMessage.h"
#include "common/client/TzSocket.h"
#include "common/records/IPMask.h"

namespace {

constexpr uint32_t kTemplateId = 130;

// One row per Value enumerator, found by position, so a row may only move together with its
// enumerator. The name is the key used both to ask for the value and to recognise the answer. The
// default number means nothing for text rows.
struct ValueSpec {
  const char* name;
  const char* label;
  bool text;
  int32_t defaultNumber;
};

// In the order the page asks for them.
constexpr ValueSpec kValues[CConfigOptionsView::kValueCount] = {
    {"SysAdminLine1", "Line &1:", true, 0},
    {"SysAdminLine2", "Line &2:", true, 0},
    {"SysAdminLine3", "Line &3:", true, 0},
    {"Port", "Accept &Connections on Port:", false, 80},
    {"AllowRemoteConfig", "Allow &Remote Configuration", false, 0},
    {"SysTrayEnableFiltering", "&Filtering Toggle", false, 1},
    {"SysTrayEnableSievemark", "&Sievemark Toggle", false, 0},
    {"DisplaySplash", "&Display Splash Screen when Starting", false, 1},
    {"WarnOnExit", "&Warn when manually closing Corvantile", false, 1},
    {"RefreshDnsCache", "&Background Refresh of DNS Cache", false, 1},
    {"AcceptIP", "Accept Connections on this &IP Address:", true, 0},
    {"AskPasswordAtShutDown", "Ask for &User ID and Password before shutdown from the System Tray", false, 1},
    {"ForceIeProxy", "F&orce MS Internet Explorer to use Corvantile (checked every 5 minutes)", false, 0},
    {"SysTrayEnablePrefetching", "Pr&efetch Toggle", false, 1},
    {"ShowSystemTrayIcon", "Show S&ystem Tray Icon", false, 1},
};

// Every port the engine listens on: a narrower range would refuse every save, and the main
// window's close, on an engine that already listens above it.
constexpr int32_t kMaxPort = 65535;

}  // namespace

CConfigOptionsView::CConfigOptionsView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CTzFormView(document, node, kTemplateId, parent) {
  // The port is a number but is typed, so it gets an edit like the texts; every other number
  // becomes a check box.
  for (int value = 0; value < kValueCount; ++value) {
    m_numbers[value] = kValues[value].defaultNumber;
    if (IsText(value) || value == kPort) {
      auto* edit = new QLineEdit(this);
      m_controls[value] = edit;
      form_fields::OnFocusLost(edit, [this, value] {
        if (value == kAcceptIp) {
          OnAcceptIpLeft();
        } else {
          OnEditLeft();
        }
      });
    } else {
      auto* box = new QCheckBox(QString::fromUtf8(kValues[value].label), this);
      // This box alone has a third state, which stands for the number 2.
      if (value == kShowTrayIcon) box->setTristate(true);
      m_controls[value] = box;
      // The clicked signal comes from the user and not from setCheckState, so showing an engine
      // value does not send it straight back.
      connect(box, &QCheckBox::clicked, this, [this] { SaveAll(); });
    }
  }
  auto* layout = new QVBoxLayout(this);
  auto* adminGroup = new QGroupBox("System Administrator Error Message", this);
  auto* adminForm = new QFormLayout(adminGroup);
  for (int value : {kLine1, kLine2, kLine3}) {
    auto* label = new QLabel(QString::fromUtf8(kValues[value].label), adminGroup);
    // The buddy is what the label's & shortcut moves the focus to.
    label->setBuddy(m_controls[value]);
    adminForm->addRow(label, m_controls[value]);
  }
  layout->addWidget(adminGroup);
  auto* connections = new QFormLayout();
  auto* portLabel = new QLabel(QString::fromUtf8(kValues[kPort].label), this);
  portLabel->setBuddy(m_controls[kPort]);
  connections->addRow(portLabel, m_controls[kPort]);
  auto* addressLabel = new QLabel(QString::fromUtf8(kValues[kAcceptIp].label), this);
  addressLabel->setBuddy(m_controls[kAcceptIp]);
  auto* addressRow = new QHBoxLayout();
  addressRow->addWidget(m_controls[kAcceptIp]);
  addressRow->addWidget(new QLabel("(blank for any)", this));
  connections->addRow(addressLabel, addressRow);
  layout->addLayout(connections);
  for (int value : {kAllowRemoteConfig, kDisplaySplash, kWarnOnExit, kRefreshDnsCache, kAskPassword,
                    kForceIeProxy, kShowTrayIcon}) {
    layout->addWidget(m_controls[value]);
  }
  auto* trayGroup = new QGroupBox("&Pop-up System Tray Menu Options", this);
  auto* trayLayout = new QHBoxLayout(trayGroup);
  for (int value : {kTrayFiltering, kTraySievemark, kTrayPrefetching})
    trayLayout->addWidget(m_controls[value]);
  layout->addWidget(trayGroup);
  m_apply = new QPushButton("&Apply", this);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(m_apply);
  layout->addLayout(buttons);
  layout->addStretch(1);
  connect(m_apply, &QPushButton::clicked, this, [this] { SaveAll(); });
  // The controls were made in the order of the values, not in the order they stand.
  form_fields::TabInLayoutOrder(this);
  // Until the engine answers, the page shows the table's defaults, for example port 80.
  for (int value = 0; value < kValueCount; ++value) ShowValue(value);
}

// Null when the value is shown as a box; ShowValue relies on this to tell the two kinds of control
// apart. An index outside the array throws.
QLineEdit* CConfigOptionsView::Edit(int value) const {
  return qobject_cast<QLineEdit*>(m_controls.at(value));
}

// Null when the value is shown as an edit, which ReadFields uses to skip those.
QCheckBox* CConfigOptionsView::Box(int value) const {
  return qobject_cast<QCheckBox*>(m_controls.at(value));
}

bool CConfigOptionsView::IsText(int value) const {
  return kValues[value].text;
}

// Each request is paired with an Expect under the value's index, and OnUpdate answers it with
// MarkReceived under the same index. SaveAll stays blocked until all of them are matched.
void CConfigOptionsView::OnInitialUpdate() {
  BeginAwaiting();
  CTzFormView::OnInitialUpdate();
  if (GetNode() == nullptr) return;
  CTzSocket& socket = GetNode()->GetSession().GetSocket();
  for (int value = 0; value < kValueCount; ++value) {
    socket.RequestSetting(kGetValue, !IsText(value), kValues[value].name);
    Expect(value);
  }
}

void CConfigOptionsView::OnUpdate(CTzView*, int32_t hint, const TzHintObject& object) {
  if (hint == kHintMayClose) {
    OnMayClose();
    return;
  }
  if (hint != kHintSetupValue || object.message == nullptr) return;
  // Answers are matched by name and not by order, so they may come in any sequence. A name that is
  // not in the table changes nothing.
  for (int value = 0; value < kValueCount; ++value) {
    if (!object.message->NameIs(kValues[value].name)) continue;
    if (IsText(value)) {
      m_texts[value] = object.message->GetValue();
    } else {
      m_numbers[value] = form_fields::ParseNumber(object.message->GetValue());
    }
    ShowValue(value);
    MarkReceived(value);
    return;
  }
}

void CConfigOptionsView::ShowValue(int value) {
  if (QLineEdit* edit = Edit(value)) {
    edit->setText(IsText(value) ? QString::fromStdString(m_texts[value]) : QString::number(m_numbers[value]));
    return;
  }
  QCheckBox* box = Box(value);
  // Only the tray icon box shows 2 as partly checked; for any other box, 2 is simply non-zero and
  // so checked.
  if (value == kShowTrayIcon && m_numbers[value] == 2) {
    box->setCheckState(Qt::PartiallyChecked);
  } else {
    box->setCheckState(m_numbers[value] != 0 ? Qt::Checked : Qt::Unchecked);
  }
}

// Copies the controls into m_texts and m_numbers. The port is read first, so a refused one, such
// as 0 or 70000, leaves all stored values as they were. The accept address is left out on purpose:
// only TakeAcceptIp may store it, after checking it.
bool CConfigOptionsView::ReadFields(bool tell) {
  int32_t port = 0;
  if (!form_fields::ReadInteger(Edit(kPort), 1, kMaxPort, &port, tell)) return false;
  m_numbers[kPort] = port;
  for (int value : {kLine1, kLine2, kLine3}) m_texts[value] = Edit(value)->text().toStdString();
  for (int value = 0; value < kValueCount; ++value) {
    QCheckBox* box = Box(value);
    if (box == nullptr) continue;
    const Qt::CheckState state = box->checkState();
    // The reverse of ShowValue: partly checked gives 2, checked 1 and unchecked 0.
    m_numbers[value] = state == Qt::PartiallyChecked ? 2 : state == Qt::Checked ? 1 : 0;
  }
  return true;
}

void CConfigOptionsView::SaveAll() {
  // Before every value has come there is nothing whole to save: the engine keeps its own.
  if (!AllReceived() || GetNode() == nullptr) return;
  if (!ReadFields(true)) {
    GetDocument().SetMayClose(false);
    return;
  }
  CTzSocket& socket = GetNode()->GetSession().GetSocket();
  // Every value goes out, changed or not. The address sent is the last one accepted, not the text
  // that may still stand unchecked in the edit.
  for (int value = 0; value < kValueCount; ++value) {
    if (IsText(value)) {
      socket.SendSetting(kSetValue, kValues[value].name, m_texts[value]);
    } else {
      socket.SendSetting(kSetValue, kValues[value].name, m_numbers[value]);
    }
  }
}

void CConfigOptionsView::OnEditLeft() {
  SaveAll();
}

// An empty text is accepted without parsing, because blank means any address. Anything else must
// parse as an address before it is stored.
bool CConfigOptionsView::TakeAcceptIp() {
  const std::string text = Edit(kAcceptIp)->text().toStdString();
  uint32_t address = 0;
  if (text.empty() || CIPMask::ParseAddress(text, &address)) {
    m_texts[kAcceptIp] = text;
    return true;
  }
  GetDocument().SetMayClose(false);
  // The old address goes back before the message is shown, so if the edit loses the focus again,
  // OnAcceptIpLeft finds it unchanged and stops there.
  Edit(kAcceptIp)->setText(QString::fromStdString(m_texts[kAcceptIp]));
  form_fields::TellRefusal(kInvalidAddress, Edit(kAcceptIp));
  return false;
}

// Leaving the edit without a change sends nothing, unlike the other edits, which save each time
// they are left.
void CConfigOptionsView::OnAcceptIpLeft() {
  if (Edit(kAcceptIp)->text().toStdString() == m_texts[kAcceptIp]) return;
  if (TakeAcceptIp()) SaveAll();
}

void CConfigOptionsView::OnMayClose() {
  // A page still waiting shows no values of the engine's: nothing to check or send.
  if (!AllReceived()) return;
  // This must be worked out before TakeAcceptIp, which stores the new text and would make the two
  // equal. It catches an address typed but not yet taken because the edit still has the focus.
  const bool addressChanged = Edit(kAcceptIp)->text().toStdString() != m_texts[kAcceptIp];
  if (addressChanged && !TakeAcceptIp()) return;
  if (!ReadFields(true)) {
    GetDocument().SetMayClose(false);
    return;
  }
  if (addressChanged) SaveAll();
}
