/*
 * Keeps a list of patterns in step with the filter records of a node. Add and Remove only pass the
 * request to the node; rows change when the page hands the resulting notice to OnHint, or when
 * Fill rebuilds the list. Each row carries its record's id, which links notices and removals to
 * the right row. The buttons follow the edit, the selection and the page's own enabling rule.
 */
#include "TzOrrery/pages/form/FilterPatternList.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "TzOrrery/session/TzMachineItem.h"
#include "common/client/TzMessage.h"
#include "engine/proxy/records/Filter.h"

#include <algorithm>

CFilterPatternList::CFilterPatternList(CTzMachineItem* node, Hints hints, const char* addText,
                                       QWidget* parent)
    : QWidget(parent), m_node(node), m_hints(hints) {
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_list = new QListWidget(this);
  m_edit = new QLineEdit(this);
  m_add = new QPushButton(QString::fromUtf8(addText), this);
  m_remove = new QPushButton("&Remove", this);
  // The list spans the three upper rows beside Remove; the stretch in row 2 keeps that button at
  // the top.
  layout->addWidget(m_list, 0, 0, 3, 1);
  layout->addWidget(m_edit, 3, 0);
  layout->addWidget(m_add, 3, 1);
  layout->addWidget(m_remove, 0, 1);
  layout->setRowStretch(2, 1);
  connect(m_edit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  // Return in the pattern edit adds it, as a default button would.
  connect(m_edit, &QLineEdit::returnPressed, this, [this] {
    // Return does not pass through the button, so its state is checked here; otherwise an empty
    // pattern or a disabled list would not stop it.
    if (m_add->isEnabled()) OnAdd();
  });
  connect(m_list, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
  connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  connect(m_add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(m_remove, &QPushButton::clicked, this, [this] { OnRemove(); });
  UpdateButtons();
}

// Clearing first lets this be called again without doubling the rows.
void CFilterPatternList::Fill() {
  m_list->clear();
  if (m_node != nullptr) {
    for (size_t i = 0; i < m_node->GetRecordCount(); ++i) AddRow(*m_node->GetRecord(i));
  }
  UpdateButtons();
}

// Records of other kinds are skipped. The list owns the new item, and the id stored in it keeps
// two equal patterns apart.
void CFilterPatternList::AddRow(const CTzObject& record) {
  const auto* filter = dynamic_cast<const CFilter*>(&record);
  if (filter == nullptr) return;
  auto* item = new QListWidgetItem(QString::fromStdString(filter->m_pattern), m_list);
  item->setData(Qt::UserRole, QVariant::fromValue(record.GetObjectId()));
}

int CFilterPatternList::FindRow(uint32_t id) const {
  for (int row = 0; row < m_list->count(); ++row) {
    if (IdOf(row) == id) return row;
  }
  return -1;
}

// Gives 0 when there is no such row.
uint32_t CFilterPatternList::IdOf(int row) const {
  const QListWidgetItem* item = m_list->item(row);
  return item != nullptr ? item->data(Qt::UserRole).value<uint32_t>() : 0;
}

bool CFilterPatternList::OnHint(int32_t hint, const TzHintObject& object) {
  if (hint == m_hints.added) {
    if (object.record != nullptr) AddRow(*object.record);
  } else if (hint == m_hints.changed) {
    const auto* filter = dynamic_cast<const CFilter*>(object.record);
    // The id in the message comes first; the record's own id is used when there is no message or
    // its id is 0.
    const uint32_t id = object.message != nullptr ? object.message->GetId() : 0;
    const int row = filter != nullptr ? FindRow(id != 0 ? id : filter->GetObjectId()) : -1;
    if (row >= 0) m_list->item(row)->setText(QString::fromStdString(filter->m_pattern));
  } else if (hint == m_hints.deleted) {
    const int row = object.message != nullptr ? FindRow(object.message->GetId()) : -1;
    // Still true, since the hint belongs to this list even if no row matches.
    if (row < 0) return true;
    // Read before the removal, which can move the current row. With three rows and the last
    // selected, deleting it gives min(2, 1), so row 1 is selected.
    const int selected = m_list->currentRow();
    // takeItem hands the item over to the caller, so it must be deleted here.
    delete m_list->takeItem(row);
    // The selection stays at its index, or on the last row when that index has gone.
    if (selected >= 0 && m_list->count() > 0) {
      m_list->setCurrentRow(std::min(selected, m_list->count() - 1));
    }
  } else {
    return false;
  }
  UpdateButtons();
  return true;
}

void CFilterPatternList::SetListEnabled(bool enabled) {
  m_enabled = enabled;
  m_list->setEnabled(enabled);
  m_edit->setEnabled(enabled);
  UpdateButtons();
}

void CFilterPatternList::UpdateButtons() {
  m_add->setEnabled(m_enabled && !m_edit->text().isEmpty());
  // An item can be current without being selected, so both are required.
  m_remove->setEnabled(m_enabled && m_list->currentItem() != nullptr && m_list->currentItem()->isSelected());
}

void CFilterPatternList::OnAdd() {
  if (m_node == nullptr || m_edit->text().isEmpty()) return;
  const CFilter filter(m_edit->text().toStdString());
  m_node->Add(filter);
  // Clearing the edit also disables Add, through textChanged.
  m_edit->clear();
}

void CFilterPatternList::OnRemove() {
  if (m_node == nullptr) return;
  const int row = m_list->currentRow();
  if (row < 0) return;
  // The row stays until the deleted notice arrives. If the node no longer has the record, nothing
  // happens.
  if (const CTzObject* record = m_node->FindRecord(IdOf(row))) m_node->Delete(*record);
}
