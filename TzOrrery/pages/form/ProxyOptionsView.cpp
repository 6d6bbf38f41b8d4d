/*
 * Shows the engine's upstream proxy settings and sends a value back once the user has changed it.
 * Requests go out by name in OnInitialUpdate; OnUpdate files each answer in m_texts or m_numbers
 * and shows it. Those arrays stand for what the engine is known to have, so OnBoxClicked and
 * OnEditLeft compare against them, store the new value and then call Send, which reads it from
 * there. The two boxes also decide which rows can be edited.
 */
#include "TzOrrery/pages/form/ProxyOptionsView.h"

#include <QCheckBox>
#include <QGridLayout>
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

namespace {

constexpr uint32_t kTemplateId = 131;
// Every port an upstream proxy may listen on, as the engine connects to any of them.
constexpr int32_t kMaxPort = 65535;

// Indexed by Value, so the names must stay in the order of that enum.
constexpr const char* kNames[CProxyOptionsView::kValueCount] = {
    "EnableProxy", "UseSameProxy", "ProxyName", "ProxyPort", "SecureProxyName", "SecureProxyPort"};

}  // namespace

CProxyOptionsView::CProxyOptionsView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CTzFormView(document, node, kTemplateId, parent) {
  // Shown until the engine's ports arrive; the zero that m_numbers starts with would lie outside
  // the accepted range of 1 to kMaxPort.
  m_numbers[kProxyPort] = 80;
  m_numbers[kSecureProxyPort] = 80;
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(
      "If Corvantile needs to access the Internet through a proxy server, specify the proxy server and port "
      "number here.",
      this);
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* enable = new QCheckBox("&Connect through proxy server", this);
  auto* same = new QCheckBox("&Use the same proxy server for all connections", this);
  m_controls[kEnableProxy] = enable;
  m_controls[kUseSameProxy] = same;
  for (int value : {kProxyName, kProxyPort, kSecureProxyName, kSecureProxyPort}) {
    auto* edit = new QLineEdit(this);
    m_controls[value] = edit;
    // Captures value by copy, as the loop variable is gone by the time the focus changes.
    form_fields::OnFocusLost(edit, [this, value] { OnEditLeft(value); });
  }
  // clicked is not emitted by setChecked, so a value shown by ShowValue is not sent back to the
  // engine.
  connect(enable, &QCheckBox::clicked, this, [this] { OnBoxClicked(kEnableProxy); });
  connect(same, &QCheckBox::clicked, this, [this] { OnBoxClicked(kUseSameProxy); });
  layout->addWidget(enable);
  auto* grid = new QGridLayout();
  m_serverCaption = new QLabel("Proxy Server Name or Address:", this);
  m_portCaption = new QLabel("Port:", this);
  m_httpLabel = new QLabel("&HTTP:", this);
  m_httpLabel->setBuddy(m_controls[kProxyName]);
  m_secureLabel = new QLabel("&Secure:", this);
  m_secureLabel->setBuddy(m_controls[kSecureProxyName]);
  grid->addWidget(m_serverCaption, 0, 1);
  grid->addWidget(m_portCaption, 0, 2);
  grid->addWidget(m_httpLabel, 1, 0);
  grid->addWidget(m_controls[kProxyName], 1, 1);
  grid->addWidget(m_controls[kProxyPort], 1, 2);
  // Spans the name and port columns between the HTTP and secure rows, since it decides whether the
  // secure row counts.
  grid->addWidget(same, 2, 1, 1, 2);
  grid->addWidget(m_secureLabel, 3, 0);
  grid->addWidget(m_controls[kSecureProxyName], 3, 1);
  grid->addWidget(m_controls[kSecureProxyPort], 3, 2);
  grid->setColumnStretch(1, 3);
  grid->setColumnStretch(2, 1);
  layout->addLayout(grid);
  m_apply = new QPushButton("&Apply", this);
  // No action of its own: taking the focus from the edit being typed in sends that value.
  m_apply->setFocusPolicy(Qt::StrongFocus);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(m_apply);
  layout->addLayout(buttons);
  layout->addStretch(1);
  // Qt's default Tab order is the order of creation, and both boxes were made before the edits
  // although the second one sits between them in the grid.
  form_fields::TabInLayoutOrder(this);
  for (int value = 0; value < kValueCount; ++value) ShowValue(value);
  EnableControls();
}

QCheckBox* CProxyOptionsView::Box(int value) const {
  return qobject_cast<QCheckBox*>(m_controls.at(value));
}

QLineEdit* CProxyOptionsView::Edit(int value) const {
  return qobject_cast<QLineEdit*>(m_controls.at(value));
}

void CProxyOptionsView::OnInitialUpdate() {
  BeginAwaiting();
  CTzFormView::OnInitialUpdate();
  if (GetNode() == nullptr) return;
  CTzSocket& socket = GetNode()->GetSession().GetSocket();
  for (int value = 0; value < kValueCount; ++value) {
    // The flag tells numbers from text: it is false for the two server names and true for the
    // boxes and ports.
    socket.RequestSetting(kGetValue, !IsText(value), kNames[value]);
    Expect(value);
  }
}

void CProxyOptionsView::OnUpdate(CTzView*, int32_t hint, const TzHintObject& object) {
  if (hint == kHintMayClose) {
    // Both ports are checked before the main window closes, and an unreadable one vetoes the
    // close.
    CTzOrreryDoc& document = GetDocument();
    // A page still waiting shows no values of the engine's: nothing to check.
    if (AllReceived() && !FieldsReadable(true)) document.SetMayClose(false);
    return;
  }
  if (hint != kHintProxyValue || object.message == nullptr) return;
  for (int value = 0; value < kValueCount; ++value) {
    if (!object.message->NameIs(kNames[value])) continue;
    // A value lives in just one of the two arrays, chosen by IsText here and again in ShowValue
    // and Send.
    if (IsText(value)) {
      m_texts[value] = object.message->GetValue();
    } else {
      m_numbers[value] = form_fields::ParseNumber(object.message->GetValue());
    }
    ShowValue(value);
    // Must follow ShowValue, as EnableControls reads the boxes and not m_numbers.
    if (IsBox(value)) EnableControls();
    // From here on the user's changes to this value can be sent, because there is an engine value
    // to compare them with.
    MarkReceived(value);
    return;
  }
}

void CProxyOptionsView::ShowValue(int value) {
  if (QCheckBox* box = Box(value)) {
    box->setChecked(m_numbers[value] != 0);
  } else {
    Edit(value)->setText(IsText(value) ? QString::fromStdString(m_texts[value])
                                       : QString::number(m_numbers[value]));
  }
}

void CProxyOptionsView::EnableControls() {
  const bool enabled = Box(kEnableProxy)->isChecked();
  // The secure row needs the proxy on and the shared server off. With both boxes checked, the HTTP
  // row can be edited and the secure row is greyed.
  const bool secure = enabled && !Box(kUseSameProxy)->isChecked();
  for (QWidget* widget :
       std::initializer_list<QWidget*>{m_httpLabel, m_controls[kProxyName], m_controls[kProxyPort],
                                       m_controls[kUseSameProxy], m_serverCaption, m_portCaption}) {
    // The kEnableProxy box is in neither list, so it stays usable and can turn the rest back on.
    widget->setEnabled(enabled);
  }
  for (QWidget* widget :
       {static_cast<QWidget*>(m_secureLabel), m_controls[kSecureProxyName], m_controls[kSecureProxyPort]}) {
    widget->setEnabled(secure);
  }
}

// Checks both ports whatever the boxes say, and stops at the first bad one, so the user is told of
// one at a time. The numbers read are thrown away; the server names have no check.
bool CProxyOptionsView::FieldsReadable(bool tell) {
  int32_t port = 0;
  return form_fields::ReadInteger(Edit(kProxyPort), 1, kMaxPort, &port, tell) &&
         form_fields::ReadInteger(Edit(kSecureProxyPort), 1, kMaxPort, &port, tell);
}

// Sends the stored value, not the text in the control, so callers must update m_texts or m_numbers
// first.
void CProxyOptionsView::Send(int value) {
  if (GetNode() == nullptr) return;
  CTzSocket& socket = GetNode()->GetSession().GetSocket();
  if (IsText(value)) {
    socket.SendSetting(kSetValue, kNames[value], m_texts[value]);
  } else {
    socket.SendSetting(kSetValue, kNames[value], m_numbers[value]);
  }
}

void CProxyOptionsView::OnBoxClicked(int value) {
  const int32_t number = Box(value)->isChecked() ? 1 : 0;
  // Done before the early return, so the rows follow the click even when nothing is sent.
  EnableControls();
  // A value that has not come yet is not known to differ from the engine's.
  if ((GetReceived() & (1u << value)) == 0 || number == m_numbers[value]) return;
  m_numbers[value] = number;
  Send(value);
}

// Unlike FieldsReadable, this looks at the one edit that was left, so a bad port does not hold
// back a changed name.
void CProxyOptionsView::OnEditLeft(int value) {
  if ((GetReceived() & (1u << value)) == 0) return;
  if (IsText(value)) {
    const std::string text = Edit(value)->text().toStdString();
    if (text == m_texts[value]) return;
    m_texts[value] = text;
    Send(value);
    return;
  }
  int32_t port = 0;
  // A port such as 70000 is refused here; m_numbers keeps the last good one and nothing is sent.
  if (!form_fields::ReadInteger(Edit(value), 1, kMaxPort, &port, true)) return;
  if (port == m_numbers[value]) return;
  m_numbers[value] = port;
  Send(value);
}
