/*
 * Lets the user edit the dialing values and choose the phone-book entry to dial, together with its
 * credentials. OnInitialUpdate adds the entries the node already holds and asks for the four
 * values; later entries and the answers arrive through OnUpdate. User changes go through Save to
 * SaveFields, which checks the two number edits and then sends the values and the entry together.
 * The entry box and m_entryData run in parallel, and m_lastIndex remembers which entry the fields
 * were last filled from. The destructor saves once more if the session is still usable.
 */
#include "TzOrrery/pages/form/DodOptionsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "TzOrrery/pages/form/FormFields.h"
#include "TzOrrery/session/TzDialerItem.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryDoc.h"
#include "common/client/TzMessage.h"
#include "common/client/TzSocket.h"

namespace {

constexpr uint32_t kTemplateId = 132;
constexpr const char* kNames[CDodOptionsView::kValueCount] = {"AutoDial", "DialTries", "IdleDisconnect",
                                                              "DialSchedulerOnly"};

}  // namespace

CDodOptionsView::CDodOptionsView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CTzFormView(document, node, kTemplateId, parent) {
  // A weak guard does not keep the session alive; it only lets the destructor find out whether it
  // has gone.
  if (node != nullptr) m_session = node->GetSession().Guard();
  auto* layout = new QVBoxLayout(this);
  m_autoDial = new QCheckBox("&Automatically Dial", this);
  layout->addWidget(m_autoDial);
  auto* form = new QFormLayout();
  m_entries = new QComboBox(this);
  form->addRow("&Phone Book Entry to Dial:", m_entries);
  const char* labels[kFieldCount] = {"&User Name:", "Pass&word:", "&Domain:", "&Call Back Number:"};
  for (int field = 0; field < kFieldCount; ++field) {
    m_fields[field] = new QLineEdit(this);
    form->addRow(labels[field], m_fields[field]);
    // Leaving any one field saves the whole page, not just that field.
    form_fields::OnFocusLost(m_fields[field], [this] { Save(); });
  }
  m_fields[kPassword]->setEchoMode(QLineEdit::Password);
  m_tries = new QLineEdit(this);
  m_idle = new QLineEdit(this);
  auto* triesRow = new QHBoxLayout();
  triesRow->addWidget(m_tries);
  triesRow->addWidget(new QLabel("times", this));
  auto* triesLabel = new QLabel("&Try to connect:", this);
  triesLabel->setBuddy(m_tries);
  form->addRow(triesLabel, triesRow);
  auto* idleRow = new QHBoxLayout();
  idleRow->addWidget(m_idle);
  idleRow->addWidget(new QLabel("seconds of idle time", this));
  auto* idleLabel = new QLabel("Disc&onnect after:", this);
  idleLabel->setBuddy(m_idle);
  form->addRow(idleLabel, idleRow);
  layout->addLayout(form);
  m_schedulerOnly = new QCheckBox("&Scheduled Requests Only", this);
  layout->addWidget(m_schedulerOnly);
  m_apply = new QPushButton("Appl&y", this);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(m_apply);
  layout->addLayout(buttons);
  layout->addStretch(1);
  form_fields::OnFocusLost(m_tries, [this] { Save(); });
  form_fields::OnFocusLost(m_idle, [this] { Save(); });
  connect(m_apply, &QPushButton::clicked, this, [this] { Save(); });
  connect(m_schedulerOnly, &QCheckBox::clicked, this, [this] { Save(); });
  // Both the user's click here and the engine's answer in OnUpdate must call EnableControls, since
  // the other controls follow this box.
  connect(m_autoDial, &QCheckBox::clicked, this, [this] {
    m_numbers[kAutoDial] = m_autoDial->isChecked() ? 1 : 0;
    EnableControls();
    Save();
  });
  // Only the user's choices: the page's own selections are not changes.
  connect(m_entries, &QComboBox::activated, this, [this](int index) { OnEntrySelected(index); });
  // The member defaults are shown until the engine answers: 3 tries and 300 seconds.
  m_tries->setText(QString::number(m_numbers[kDialTries]));
  m_idle->setText(QString::number(m_numbers[kIdleDisconnect]));
  EnableControls();
}

// The guard is tested first, because the node and its session may be touched only while the
// session still exists. The edits can still be read here, as Qt deletes child widgets later, in
// the base destructor. No messages are shown for bad numbers while the page is going away.
CDodOptionsView::~CDodOptionsView() {
  // The page saves as it goes, but never through a session that is closed or being deleted.
  if (m_session.expired() || GetNode() == nullptr || GetNode()->GetSession().IsClosed()) return;
  SaveFields(false);
}

void CDodOptionsView::OnInitialUpdate() {
  BeginAwaiting();
  CTzMachineItem* node = GetNode();
  // Read before the base class runs its own initial update; the phone book is requested below only
  // if the node had a request code at this point.
  const bool nodeAsksNow = node != nullptr && node->GetRequestCode() != 0;
  CTzFormView::OnInitialUpdate();
  if (node == nullptr) return;
  CTzMachine& session = node->GetSession();
  if (nodeAsksNow) session.SendCode(kListPhoneBook);
  // Entries the node already holds are added here; those that come later are added by the
  // phone-book hint in OnUpdate.
  for (size_t i = 0; i < node->GetRecordCount(); ++i) {
    if (const auto* entry = dynamic_cast<const CDodEntry*>(node->GetRecord(i))) AddEntry(*entry);
  }
  for (int value = 0; value < kValueCount; ++value) {
    session.GetSocket().RequestSetting(kGetValue, true, kNames[value]);
    Expect(value);
  }
}

void CDodOptionsView::OnUpdate(CTzView*, int32_t hint, const TzHintObject& object) {
  if (hint == kHintMayClose) {
    Save();
    return;
  }
  if (hint == kHintPhoneBookEntry) {
    if (const auto* entry = dynamic_cast<const CDodEntry*>(object.record)) AddEntry(*entry);
    return;
  }
  if (hint != kHintDialerValue || object.message == nullptr) return;
  for (int value = 0; value < kValueCount; ++value) {
    if (!object.message->NameIs(kNames[value])) continue;
    m_numbers[value] = form_fields::ParseNumber(object.message->GetValue());
    switch (value) {
      case kAutoDial:
        // setChecked does not emit clicked, so the engine's value is not sent back, and
        // EnableControls has to be called by hand.
        m_autoDial->setChecked(m_numbers[value] != 0);
        EnableControls();
        break;
      case kDialTries:
        m_tries->setText(QString::number(m_numbers[value]));
        break;
      case kIdleDisconnect:
        m_idle->setText(QString::number(m_numbers[value]));
        break;
      default:
        m_schedulerOnly->setChecked(m_numbers[value] != 0);
        break;
    }
    // Marked only after the value is stored and shown, so that once SaveFields is allowed to run,
    // the edits hold the engine's numbers.
    MarkReceived(value);
    return;
  }
}

// Adds the entry to the box and to m_entryData, which must stay in step. If the node has a named
// current entry, only the entry of that name is selected, and the fields are filled from the
// current entry rather than the listed one. Without a current entry, the first in the list is
// selected and shown.
void CDodOptionsView::AddEntry(const CDodEntry& entry) {
  m_entries->addItem(QString::fromStdString(entry.m_entryName));
  m_entryData.push_back(entry);
  const int index = m_entries->count() - 1;
  const auto* node = dynamic_cast<const CTzDialerItem*>(GetNode());
  const CDodEntry* current = node != nullptr ? node->GetCurrentEntry() : nullptr;
  if (current != nullptr && !current->m_entryName.empty()) {
    if (current->m_entryName != entry.m_entryName) return;
    m_entries->setCurrentIndex(index);
    ShowEntry(*current);
  } else if (index == 0) {
    m_entries->setCurrentIndex(index);
    ShowEntry(entry);
  } else {
    return;
  }
  // Reached only when this entry was selected, so a later click on the same entry counts as no
  // change.
  m_lastIndex = index;
}

void CDodOptionsView::ShowEntry(const CDodEntry& entry) {
  m_fields[kUserName]->setText(QString::fromStdString(entry.m_userName));
  m_fields[kPassword]->setText(QString::fromStdString(entry.m_password));
  m_fields[kDomain]->setText(QString::fromStdString(entry.m_domain));
  m_fields[kCallbackNumber]->setText(QString::fromStdString(entry.m_callbackNumber));
}

void CDodOptionsView::OnEntrySelected(int index) {
  // Choosing the same entry again is ignored, which keeps whatever the user has typed in the
  // fields.
  if (index == m_lastIndex || index < 0 || static_cast<size_t>(index) >= m_entryData.size()) return;
  m_entries->setCurrentIndex(index);
  ShowEntry(m_entryData[static_cast<size_t>(index)]);
  // If no entry had been selected before, the index is still -1, and this choice only fills the
  // fields. A move from one entry to another, say from 0 to 2, is also saved.
  const bool hadSelection = m_lastIndex != -1;
  m_lastIndex = index;
  if (hadSelection) Save();
}

void CDodOptionsView::EnableControls() {
  const bool on = m_autoDial->isChecked();
  for (QWidget* child : findChildren<QWidget*>()) {
    // findChildren searches all levels, so parts inside other controls, such as those of the entry
    // box, are skipped; they follow their parent. The automatic dial box must stay usable, or it
    // could not be turned on again.
    if (child == m_autoDial || child->parentWidget() != this) continue;
    child->setEnabled(on);
  }
  // Apply was disabled by the loop too; it is turned back on whatever the box says.
  m_apply->setEnabled(true);
}

void CDodOptionsView::Save() {
  SaveFields(true);
}

// The ranges, 1 to 1000 tries and 0 to 32000 seconds, are repeated in SaveFields and must be
// changed in both places.
bool CDodOptionsView::CanReadFields() {
  int32_t number = 0;
  return form_fields::ReadInteger(m_tries, 1, 1000, &number) &&
         form_fields::ReadInteger(m_idle, 0, 32000, &number);
}

void CDodOptionsView::SaveFields(bool tell) {
  CTzMachineItem* node = GetNode();
  // A page still waiting shows no values of the engine's: nothing to check or send.
  if (node == nullptr || node->GetSession().IsClosed() || !AllReceived()) return;
  int32_t tries = 0;
  int32_t idle = 0;
  // Both numbers are checked before anything is stored or sent, so a bad one leaves the engine's
  // settings whole and holds back the close. If the tries fail, the idle time is not read, and at
  // most one message appears.
  if (!form_fields::ReadInteger(m_tries, 1, 1000, &tries, tell) ||
      !form_fields::ReadInteger(m_idle, 0, 32000, &idle, tell)) {
    GetDocument().SetMayClose(false);
    return;
  }
  m_numbers[kDialTries] = tries;
  m_numbers[kIdleDisconnect] = idle;
  m_numbers[kAutoDial] = m_autoDial->isChecked() ? 1 : 0;
  m_numbers[kDialSchedulerOnly] = m_schedulerOnly->isChecked() ? 1 : 0;
  CTzMachine& session = node->GetSession();
  for (int value = 0; value < kValueCount; ++value) {
    session.GetSocket().SendSetting(kSetValue, kNames[value], m_numbers[value]);
  }
  const int index = m_entries->currentIndex();
  // The entry is built from the box and the edits as they stand now, not from m_entryData. With an
  // empty box the index is -1 and the name is empty.
  CDodEntry entry(index >= 0 ? m_entries->itemText(index).toStdString() : std::string(),
                  m_fields[kUserName]->text().toStdString(), m_fields[kPassword]->text().toStdString(),
                  m_fields[kDomain]->text().toStdString(), m_fields[kCallbackNumber]->text().toStdString());
  session.SendObjectMessage(entry, kStoreDialEntry);
}
