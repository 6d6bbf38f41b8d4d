/*
 * Shows the engine's address ranges on a property page and lets the user add and remove them. The
 * rows are read once, when the page is built, and each carries its range's handle, by which Remove
 * names the range to the list. Both edits go straight to the range list, which saves them, so they
 * do not wait for the page to be applied.
 */
#include "LNM/IpRangesPropPage.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "LNM/IpRangeList.h"
#include "LNM/LnmEngineApp.h"
#include "LNM/LnmStrings.h"
#include "LNM/shared/IpRange.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"

namespace {

bool IsFullAddress(const QString& text) {
  return CIpRange::IsFullAddress(text.trimmed().toStdString());
}

}  // namespace

CIpRangesPropPage::CIpRangesPropPage(CLnmEngineApp& app, QWidget* parent)
    : CLnmPropertyPage(app, kDialogId, "IP Ranges", parent) {
  m_list = Named(new QListWidget(this), kList);
  m_lower = Named(new QLineEdit(this), kLower);
  m_upper = Named(new QLineEdit(this), kUpper);
  m_add = Named(new QPushButton(QStringLiteral("&Add"), this), kAdd);
  m_remove = Named(new QPushButton(QStringLiteral("&Remove"), this), kRemove);
  auto* about = Named(new QPushButton(QStringLiteral("&About..."), this), kAbout);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&Lower Address:"), m_lower);
  form->addRow(QStringLiteral("&Upper Address:"), m_upper);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_add);
  buttons->addWidget(m_remove);
  buttons->addStretch(1);
  buttons->addWidget(about);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list);
  layout->addLayout(form);
  layout->addLayout(buttons);

  if (const CIpRangeList* ranges = m_app.IpRanges()) {
    ranges->ForEach([this](const CIpRange& range) {
      // Giving the list as parent also inserts the row. This runs under the range list's lock and
      // so only builds rows.
      auto* row = new QListWidgetItem(
          QString::fromStdString(range.m_lowerAddress + "\t" + range.m_upperAddress), m_list);
      row->setData(Qt::UserRole, range.GetObjectId());
    });
  }
  connect(m_lower, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(m_upper, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  connect(m_add, &QPushButton::clicked, this, [this] { Add(); });
  connect(m_remove, &QPushButton::clicked, this, [this] { Remove(); });
  connect(about, &QPushButton::clicked, this, [this] { ShowAbout(); });
  // Only the two address fields are watched, so every focus event the filter sees from them
  // concerns typing an address.
  m_lower->installEventFilter(this);
  m_upper->installEventFilter(this);
  UpdateButtons();
}

bool CIpRangesPropPage::eventFilter(QObject* watched, QEvent* event) {
  // While an address is typed, Enter adds it.
  if (event->type() == QEvent::FocusIn) m_add->setDefault(true);
  // Moving from one field to the other turns the default off and then on again, so Enter still
  // adds.
  if (event->type() == QEvent::FocusOut) m_add->setDefault(false);
  return CLnmPropertyPage::eventFilter(watched, event);
}

void CIpRangesPropPage::UpdateButtons() {
  // Tests only that something is typed; whether the addresses are complete is checked in Add,
  // which can then tell the user.
  m_add->setEnabled(!m_lower->text().isEmpty() && !m_upper->text().isEmpty());
  m_remove->setEnabled(!m_list->selectedItems().isEmpty());
}

void CIpRangesPropPage::Add() {
  if (!IsFullAddress(m_lower->text()) || !IsFullAddress(m_upper->text())) {
    m_app.ShowMessageBox(tz::LoadString(lnm_strings::kInvalidAddress), tz::kMbOk | tz::kMbIconExclamation);
    return;
  }
  CIpRangeList* ranges = m_app.IpRanges();
  if (!ranges) return;
  const std::string lower = m_lower->text().trimmed().toStdString();
  const std::string upper = m_upper->text().trimmed().toStdString();
  std::unique_ptr<CIpRange> stored = ranges->Add(std::make_unique<CIpRange>(lower, upper));
  // The list can still refuse, for instance when it is full; the typed text then stays and no row
  // appears.
  if (!stored) return;
  auto* row = new QListWidgetItem(QString::fromStdString(lower + "\t" + upper), m_list);
  row->setData(Qt::UserRole, stored->GetObjectId());
  // Clearing the fields fires textChanged, and UpdateButtons then disables the Add button.
  m_lower->clear();
  m_upper->clear();
}

void CIpRangesPropPage::Remove() {
  const int index = m_list->currentRow();
  QListWidgetItem* row = m_list->currentItem();
  CIpRangeList* ranges = m_app.IpRanges();
  if (row == nullptr || index < 0 || !ranges) return;
  // The result is not needed: if the range has already gone from the list, its row is stale and is
  // dropped as well.
  ranges->Remove(row->data(Qt::UserRole).toUInt());
  // takeItem hands the row over to the caller, which must delete it.
  delete m_list->takeItem(index);
  // Keeps the same position, or the new last row. Removing row 2 of three leaves two rows, so
  // min(2, 1) selects row 1.
  if (m_list->count() > 0) m_list->setCurrentRow(std::min(index, m_list->count() - 1));
  UpdateButtons();
}
