/*
 * Shows the engine's prefetch settings and sends back the ones the user changes. OnInitialUpdate
 * asks for each setting by name, and OnUpdate matches the answers by name, stores them in
 * m_numbers and shows them. m_numbers therefore holds what the engine is known to have, and
 * OnChanged compares the controls with it to decide whether there is anything to send. Until the
 * answers come, the page shows the defaults m_numbers starts with, and a control whose answer is
 * outstanding sends nothing.
 */
#include "TzOrrery/pages/form/PrefetchOptionsView.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <climits>
#include <string>

#include "TzOrrery/pages/form/FilterPatternList.h"
#include "TzOrrery/pages/form/FormFields.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryDoc.h"
#include "common/client/TzMessage.h"
#include "common/client/TzSocket.h"

namespace {

constexpr uint32_t kTemplateId = 136;

// One setting: the name used to request, recognise and send it, and the caption of its control.
// The limits are inclusive of what the user types, not of what is sent, and mean nothing for the
// check boxes.
struct ValueSpec {
  const char* name;
  const char* label;
  int32_t low, high;  // of the field, for the edits
};

// Indexed by Value, so the rows must stay in the order of that enum.
constexpr ValueSpec kValues[CPrefetchOptionsView::kValueCount] = {
    {"LoadTextOnly", "Pr&efetch Text Only", 0, 0},
    {"PrecacheDepth", "Pre&fetch Depth:", INT_MIN, INT_MAX},
    {"FilterIgnoreCase", "&Ignore Case", 0, 0},
    {"MaxThreads", "Max Prefetch &Threads:", 1, 5},
    {"MaxSocketsPerThread", "Max &Sockets per Thread:", 1, 10},
    {"OkayToPrefetchAfter", "&Begin Prefetch After:", 1, 60},
    {"PrefetchEnabled", "E&nable Prefetch", 0, 0},
};

// The engine's number for kOkayToPrefetchAfter is in milliseconds while the field shows seconds:
// 5000 is shown as 5, and a typed 60 is sent as 60000.
constexpr int32_t kMillisecondsPerSecond = 1000;
// The depth has no upper bound of its own; a page never asks for more than this many digits.
constexpr int kDepthDigits = 5;

}  // namespace

CPrefetchOptionsView::CPrefetchOptionsView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CTzFormView(document, node, kTemplateId, parent) {
  for (int value = 0; value < kValueCount; ++value) {
    if (IsBox(value)) {
      auto* box = new QCheckBox(QString::fromUtf8(kValues[value].label), this);
      m_controls[value] = box;
      // clicked comes from the user's action and not from setChecked, so showing an engine value
      // does not send it back.
      connect(box, &QCheckBox::clicked, this, [this, value] { OnChanged(value); });
    } else {
      auto* edit = new QLineEdit(this);
      m_controls[value] = edit;
      // The digit count comes from the upper limit: 60 gives 2 and 5 gives 1. The depth, with
      // INT_MAX as its limit, takes kDepthDigits instead.
      form_fields::FitToDigits(edit, kValues[value].high == INT_MAX
                                         ? kDepthDigits
                                         : static_cast<int>(std::to_string(kValues[value].high).size()));
      form_fields::OnFocusLost(edit, [this, value] { OnChanged(value); });
    }
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_controls[kPrefetchEnabled]);
  auto* form = new QFormLayout();
  form->addRow(kValues[kPrecacheDepth].label, m_controls[kPrecacheDepth]);
  auto* threads = new QHBoxLayout();
  threads->addWidget(m_controls[kMaxThreads]);
  threads->addWidget(new QLabel("(1 - 5, 2)", this), 1);
  auto* threadsLabel = new QLabel(kValues[kMaxThreads].label, this);
  threadsLabel->setBuddy(m_controls[kMaxThreads]);
  form->addRow(threadsLabel, threads);
  auto* sockets = new QHBoxLayout();
  sockets->addWidget(m_controls[kMaxSocketsPerThread]);
  sockets->addWidget(new QLabel("(1 - 10, 2)", this), 1);
  auto* socketsLabel = new QLabel(kValues[kMaxSocketsPerThread].label, this);
  socketsLabel->setBuddy(m_controls[kMaxSocketsPerThread]);
  form->addRow(socketsLabel, sockets);
  auto* after = new QHBoxLayout();
  after->addWidget(m_controls[kOkayToPrefetchAfter]);
  after->addWidget(new QLabel("Seconds", this), 1);
  auto* afterLabel = new QLabel(kValues[kOkayToPrefetchAfter].label, this);
  afterLabel->setBuddy(m_controls[kOkayToPrefetchAfter]);
  form->addRow(afterLabel, after);
  layout->addLayout(form);
  layout->addWidget(m_controls[kLoadTextOnly]);
  auto* group = new QGroupBox(" Prefetch E&xclude Filtering ", this);
  auto* groupLayout = new QVBoxLayout(group);
  m_patterns = new CFilterPatternList(
      node, {kHintPrefetchFilterAdded, kHintPrefetchFilterChanged, kHintPrefetchFilterDeleted}, "A&dd",
      group);
  groupLayout->addWidget(m_patterns);
  m_controls[kFilterIgnoreCase]->setParent(group);
  groupLayout->addWidget(m_controls[kFilterIgnoreCase]);
  layout->addWidget(group, 1);
  m_apply = new QPushButton("&Apply", this);  // no action of its own: it takes the focus
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(m_apply);
  layout->addLayout(buttons);
  form_fields::TabInLayoutOrder(this);
  // Puts the defaults into the controls first, since EnableControls reads the state of the
  // kPrefetchEnabled box.
  for (int value = 0; value < kValueCount; ++value) ShowValue(value);
  EnableControls();
}

// Must agree with the widget types made in the constructor, which asks this function which one to
// create.
bool CPrefetchOptionsView::IsBox(int value) const {
  return value == kLoadTextOnly || value == kFilterIgnoreCase || value == kPrefetchEnabled;
}

// Gives null for a value shown in an edit; ShowValue relies on that to tell the two kinds apart.
QCheckBox* CPrefetchOptionsView::Box(int value) const {
  return qobject_cast<QCheckBox*>(m_controls.at(value));
}

QLineEdit* CPrefetchOptionsView::Edit(int value) const {
  return qobject_cast<QLineEdit*>(m_controls.at(value));
}

void CPrefetchOptionsView::OnInitialUpdate() {
  BeginAwaiting();
  CTzFormView::OnInitialUpdate();
  if (GetNode() == nullptr) return;
  CTzSocket& socket = GetNode()->GetSession().GetSocket();
  for (int value = 0; value < kValueCount; ++value) {
    socket.RequestSetting(kGetValue, true, kValues[value].name);
    // Marks the value as outstanding until OnUpdate passes it to MarkReceived.
    Expect(value);
  }
  m_patterns->Fill();
  EnableControls();
}

void CPrefetchOptionsView::OnUpdate(CTzView*, int32_t hint, const TzHintObject& object) {
  if (hint == kHintMayClose) {
    CTzOrreryDoc& document = GetDocument();
    std::array<int32_t, kValueCount> numbers{};
    // A page still waiting shows no values of the engine's: nothing to check.
    if (AllReceived() && !ReadFields(true, &numbers)) document.SetMayClose(false);
    return;
  }
  // The pattern list sees the hint first; what it takes is not looked at as a setting.
  if (m_patterns->OnHint(hint, object)) return;
  if (hint != kHintPrefetchValue || object.message == nullptr) return;
  for (int value = 0; value < kValueCount; ++value) {
    if (!object.message->NameIs(kValues[value].name)) continue;
    m_numbers[value] = form_fields::ParseNumber(object.message->GetValue());
    ShowValue(value);
    // Comes after ShowValue, because EnableControls looks at the box and not at m_numbers.
    if (value == kPrefetchEnabled) EnableControls();
    // Comes after the number is stored: OnChanged takes the received bit to mean that m_numbers
    // holds the engine's value.
    MarkReceived(value);
    return;
  }
}

void CPrefetchOptionsView::ShowValue(int value) {
  if (QCheckBox* box = Box(value)) {
    box->setChecked(m_numbers[value] != 0);
  } else if (value == kOkayToPrefetchAfter) {
    // Whole seconds; the integer division drops any remainder.
    Edit(value)->setText(QString::number(m_numbers[value] / kMillisecondsPerSecond));
  } else {
    Edit(value)->setText(QString::number(m_numbers[value]));
  }
}

void CPrefetchOptionsView::EnableControls() {
  const bool on = Box(kPrefetchEnabled)->isChecked();
  for (QWidget* child : findChildren<QWidget*>()) {
    // Walks the direct children only, as Qt disables nested widgets along with their parent. The
    // enabling box is left out so that prefetch can be turned on again.
    if (child == m_controls[kPrefetchEnabled] || child->parentWidget() != this) continue;
    child->setEnabled(on);
  }
  m_patterns->setEnabled(true);
  m_patterns->SetListEnabled(on);
  m_controls[kFilterIgnoreCase]->setEnabled(on);
}

// Stops at the first edit that cannot be read, leaving numbers partly filled, so callers use it
// only after true. A 7 in the threads field, for example, is outside 1 to 5 and fails the whole
// read.
bool CPrefetchOptionsView::ReadFields(bool tell, std::array<int32_t, kValueCount>* numbers) {
  *numbers = m_numbers;
  for (int value = 0; value < kValueCount; ++value) {
    if (IsBox(value)) {
      (*numbers)[value] = Box(value)->isChecked() ? 1 : 0;
      continue;
    }
    int32_t number = 0;
    if (!form_fields::ReadInteger(Edit(value), kValues[value].low, kValues[value].high, &number, tell))
      return false;
    (*numbers)[value] = value == kOkayToPrefetchAfter ? number * kMillisecondsPerSecond : number;
  }
  return true;
}

// Reads the whole page, not just the changed control, so one unreadable edit holds back the
// sending of any value, the boxes included. Leaving an edit without changing it sends nothing.
void CPrefetchOptionsView::OnChanged(int value) {
  if (value == kPrefetchEnabled) EnableControls();
  if (GetNode() == nullptr) return;
  std::array<int32_t, kValueCount> numbers{};
  if (!ReadFields(true, &numbers)) return;
  // A value that has not come yet is not known to differ from the engine's.
  if ((GetReceived() & (1u << value)) == 0 || numbers[value] == m_numbers[value]) return;
  // Stored along with sending, so a second focus loss with the same text finds no difference.
  m_numbers[value] = numbers[value];
  GetNode()->GetSession().GetSocket().SendSetting(kSetValue, kValues[value].name, m_numbers[value]);
}
