/*
 * Shows the address ranges allowed to use the engine and lets the user add and remove them. The
 * rows come from the node's records when the page opens and afterwards from the added, changed and
 * deleted notices in OnUpdate. OnAdd and OnRemove only hand a request to the node and leave the
 * list alone, so a row appears or goes when the notice arrives. Each row carries its record's
 * object id, which is how notices and removals find their target whatever the row's position.
 * UpdateButtons has to run after each change to the rows, the selection or the edits.
 */
#include "TzOrrery/pages/form/IPMasksView.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "TzOrrery/pages/form/FormFields.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryAppBase.h"
#include "common/client/TzMessage.h"
#include "common/client/TzMessageBoxes.h"
#include "common/records/IPMask.h"
#include "platform/core/MessageBox.h"

namespace {

constexpr uint32_t kTemplateId = 137;
// The row count at which OnUpdate tells the user that the private ranges have been entered.
constexpr int kPrivateRangeCount = 3;

}  // namespace

CIPMasksView::CIPMasksView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CTzFormView(document, node, kTemplateId, parent) {
  // The start switch is this page's to answer: it announces the private ranges once.
  if (node != nullptr) m_announcePrivateRanges = node->GetSession().GetApp().TakeAddressRangeStart();
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(
      "Enter the IP ranges that are allowed to access or use Corvantile.  This security option is used to "
      "prevent unauthorized access.  If empty, Corvantile accepts requests from any IP address.",
      this);
  text->setWordWrap(true);
  layout->addWidget(text);
  m_list = new QTreeWidget(this);
  m_list->setColumnCount(2);
  m_list->setHeaderLabels({"Lower A&ddress", "Upper Address"});
  // The heading is the list's label: its letter shows underlined and takes the focus to the
  // list.
  m_list->headerItem()->setTextAlignment(
      0, Qt::Alignment::fromInt(static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextShowMnemonic));
  // A tree heading cannot have a buddy as a QLabel can, so its key is made by hand. The text must
  // mark the same letter as the heading above.
  auto* toList = new QShortcut(QKeySequence::mnemonic("Lower A&ddress"), this);
  // Works only while the focus is on this page or in one of its children.
  toList->setContext(Qt::WidgetWithChildrenShortcut);
  connect(toList, &QShortcut::activated, m_list, [this] { m_list->setFocus(Qt::ShortcutFocusReason); });
  m_list->setRootIsDecorated(false);
  m_list->header()->setSectionsClickable(false);
  m_list->setColumnWidth(0, 120);
  auto* grid = new QGridLayout();
  // The list covers rows 0 to 3 with Remove beside row 0, so stretching row 3 makes the list
  // taller and leaves the button at the top.
  grid->addWidget(m_list, 0, 0, 4, 1);
  m_remove = new QPushButton("&Remove", this);
  grid->addWidget(m_remove, 0, 1);
  m_lower = new QLineEdit(this);
  m_upper = new QLineEdit(this);
  auto* lowerLabel = new QLabel("&Lower Address:", this);
  lowerLabel->setBuddy(m_lower);
  auto* upperLabel = new QLabel("&Upper Address:", this);
  upperLabel->setBuddy(m_upper);
  auto* edits = new QGridLayout();
  edits->addWidget(lowerLabel, 0, 0);
  edits->addWidget(upperLabel, 0, 1);
  edits->addWidget(m_lower, 1, 0);
  edits->addWidget(m_upper, 1, 1);
  m_add = new QPushButton("&Add", this);
  edits->addWidget(m_add, 1, 2);
  grid->addLayout(edits, 4, 0, 1, 2);
  // The page's spare height goes to the list, never between the labels and their edits.
  grid->setRowStretch(3, 1);
  layout->addLayout(grid, 1);
  layout->addWidget(new QLabel(
      "Examples:\nLower: 192.168.0.0; Upper: 192.168.0.255, 192.168.0.0-192.168.0.255\nLower: 192.168.0.12; "
      "Upper: 192.168.0.16, 192.168.0.12-192.168.0.16",
      this));
  for (QLineEdit* edit : {m_lower, m_upper}) {
    // textChanged also fires for clear(), so Add goes grey again once OnAdd has emptied the edits.
    connect(edit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    // Return in either edit adds the range, as the page's default button would.
    connect(edit, &QLineEdit::returnPressed, this, [this] {
      // Return is held to the same condition as the button: with one edit empty it does nothing.
      if (m_add->isEnabled()) OnAdd();
    });
  }
  connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  connect(m_add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(m_remove, &QPushButton::clicked, this, [this] { OnRemove(); });
  UpdateButtons();
}

void CIPMasksView::OnInitialUpdate() {
  CTzFormView::OnInitialUpdate();
  if (GetNode() == nullptr) return;
  // Ranges the node already holds are added here without the announcement, which belongs to the
  // notices.
  for (size_t i = 0; i < GetNode()->GetRecordCount(); ++i) AddRow(*GetNode()->GetRecord(i));
  UpdateButtons();
}

void CIPMasksView::OnUpdate(CTzView*, int32_t hint, const TzHintObject& object) {
  switch (hint) {
    case kHintIpMaskAdded:
      if (object.record == nullptr) return;
      AddRow(*object.record);
      // Checked after each added notice, so the box comes with the notice that makes the third
      // row. The flag is cleared first, so it comes once.
      if (m_announcePrivateRanges && m_list->topLevelItemCount() == kPrivateRangeCount) {
        m_announcePrivateRanges = false;
        OpenManagerMessageBox(kPrivateRangesEntered, form_fields::kIconInformation);
      }
      break;
    case kHintIpMaskChanged: {
      const auto* mask = dynamic_cast<const CIPMask*>(object.record);
      // The message tells which row, the record what to write into it. A notice without either, or
      // for an id not listed, changes nothing.
      const int row = mask != nullptr && object.message != nullptr ? FindRow(object.message->GetId()) : -1;
      if (row < 0) return;
      m_list->topLevelItem(row)->setText(0, QString::fromStdString(mask->m_fromAddress));
      m_list->topLevelItem(row)->setText(1, QString::fromStdString(mask->m_toAddress));
      break;
    }
    case kHintIpMaskDeleted: {
      const int row = object.message != nullptr ? FindRow(object.message->GetId()) : -1;
      if (row < 0) return;
      // Read before the row is taken out, since removing it can move the current item.
      QTreeWidgetItem* current = m_list->currentItem();
      const int selected =
          current != nullptr && current->isSelected() ? m_list->indexOfTopLevelItem(current) : -1;
      // takeTopLevelItem gives up the list's ownership of the item, so it has to be deleted here.
      delete m_list->takeTopLevelItem(row);
      // The selection stays at its index, or on the last row when that index has gone.
      if (selected >= 0 && m_list->topLevelItemCount() > 0) {
        // With four rows and the last one selected and deleted, selected is 3, three rows remain,
        // and min(3, 2) selects row 2.
        m_list->setCurrentItem(m_list->topLevelItem(std::min(selected, m_list->topLevelItemCount() - 1)));
      }
      break;
    }
    default:
      return;
  }
  UpdateButtons();
}

// Appends a row for an IP mask; a record of another type is ignored. The list owns the new item.
void CIPMasksView::AddRow(const CTzObject& record) {
  const auto* mask = dynamic_cast<const CIPMask*>(&record);
  if (mask == nullptr) return;
  auto* item = new QTreeWidgetItem(
      m_list, {QString::fromStdString(mask->m_fromAddress), QString::fromStdString(mask->m_toAddress)});
  // IdOf reads the id back from this role, and FindRow compares it with the id in a notice.
  item->setData(0, Qt::UserRole, QVariant::fromValue(record.GetObjectId()));
}

uint32_t CIPMasksView::IdOf(int row) const {
  const QTreeWidgetItem* item = m_list->topLevelItem(row);
  // An index outside the list, -1 included, gives no item and so the id 0.
  return item != nullptr ? item->data(0, Qt::UserRole).value<uint32_t>() : 0;
}

int CIPMasksView::FindRow(uint32_t id) const {
  for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
    if (IdOf(row) == id) return row;
  }
  return -1;
}

void CIPMasksView::UpdateButtons() {
  QTreeWidgetItem* current = m_list->currentItem();
  // An item can be current without being selected; Remove needs both, so that it acts on a row the
  // user sees marked.
  m_remove->setEnabled(current != nullptr && current->isSelected());
  // Only asks that both edits hold something; whether they hold addresses is checked in OnAdd.
  m_add->setEnabled(!m_lower->text().isEmpty() && !m_upper->text().isEmpty());
}

void CIPMasksView::OnAdd() {
  const std::string lower = m_lower->text().trimmed().toStdString();
  const std::string upper = m_upper->text().trimmed().toStdString();
  uint32_t from = 0;
  uint32_t to = 0;
  // A refused range stays in the edits, so the user can correct it instead of typing it again.
  if (!CIPMask::ParseAddress(lower, &from) || !CIPMask::ParseAddress(upper, &to)) {
    OpenManagerMessageBox(kInvalidRange, tz::kMbIconExclamation);
    return;
  }
  // Compared as numbers, so that a range whose ends are swapped is refused, not kept empty;
  // its addresses are well formed, so the box says what is wrong with them instead.
  if (from > to) {
    OpenManagerMessageBox(kReversedRange, tz::kMbIconExclamation);
    return;
  }
  if (GetNode() == nullptr) return;
  GetNode()->Add(CIPMask(lower, upper));
  m_lower->clear();
  m_upper->clear();
}

void CIPMasksView::OnRemove() {
  QTreeWidgetItem* current = m_list->currentItem();
  if (current == nullptr || GetNode() == nullptr) return;
  // Looked up by id, because the row's index need not match the record's index in the node. When
  // the node no longer has the record, nothing is requested.
  if (const CTzObject* record = GetNode()->FindRecord(IdOf(m_list->indexOfTopLevelItem(current))))
    GetNode()->Delete(*record);
}
