/*
 * Lists the engine's address ranges and lets the user add and remove them, one row per range. The
 * constructor fills the tree from the engine's range list, and Add and Remove then change that
 * list first and the tree after it, so both stay in step without a refill. Each row carries its
 * range's id, which is how Remove finds the range again. UpdateButtons follows every edit and
 * selection change, and the event filter on the two edits decides when Enter means Add.
 */
#include "LNM/windows/IpRangesPropPage.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "LNM/core/IpRangeList.h"
#include "LNM/core/LnmEngineApp.h"
#include "LNM/core/LnmStrings.h"
#include "LNM/shared/IpRange.h"
#include "LNM/shared/IpRangeColumns.h"
#include "platform/core/StringTable.h"

namespace {

// Blanks around the address are ignored here, and Add trims the same way before storing, so the
// text checked is the text kept.
bool IsFullAddress(const QString& text) {
  return CIpRange::IsFullAddress(text.trimmed().toStdString());
}

// A row: the lower address in the first column, the upper in the second, the range's id.
QTreeWidgetItem* RowOf(const std::string& lower, const std::string& upper, uint32_t id) {
  auto* row = new QTreeWidgetItem(QStringList{QString::fromStdString(lower), QString::fromStdString(upper)});
  // Remove reads the id back from this role of column 0; a row without it could not be matched to
  // its range.
  row->setData(0, Qt::UserRole, id);
  return row;
}

}  // namespace

CIpRangesPropPage::CIpRangesPropPage(CLnmEngineApp& app, QWidget* parent)
    : CLnmPropertyPage(app, kDialogId, "IP Ranges", parent) {
  m_list = Named(new QTreeWidget(this), kList);
  SetUpIpRangeColumns(*m_list);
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

  // Without a range list the page still opens, with an empty tree.
  if (const CIpRangeList* ranges = m_app.IpRanges()) {
    ranges->ForEach([this](const CIpRange& range) {
      m_list->addTopLevelItem(RowOf(range.m_lowerAddress, range.m_upperAddress, range.GetObjectId()));
    });
  }
  connect(m_lower, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(m_upper, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  connect(m_add, &QPushButton::clicked, this, [this] { Add(); });
  connect(m_remove, &QPushButton::clicked, this, [this] { Remove(); });
  connect(about, &QPushButton::clicked, this, [this] { ShowAbout(); });
  m_lower->installEventFilter(this);
  m_upper->installEventFilter(this);
  // Sets the first state: both edits are empty, so Add starts disabled.
  UpdateButtons();
}

bool CIpRangesPropPage::eventFilter(QObject* watched, QEvent* event) {
  // While an address is typed, Enter adds it.
  if (event->type() == QEvent::FocusIn) m_add->setDefault(true);
  if (event->type() == QEvent::FocusOut) m_add->setDefault(false);
  return CLnmPropertyPage::eventFilter(watched, event);
}

void CIpRangesPropPage::UpdateButtons() {
  // Only emptiness is tested while typing; whether the addresses are complete is checked in Add.
  m_add->setEnabled(!m_lower->text().isEmpty() && !m_upper->text().isEmpty());
  m_remove->setEnabled(SelectedRangeRow(*m_list) >= 0);
}

void CIpRangesPropPage::Add() {
  if (!IsFullAddress(m_lower->text()) || !IsFullAddress(m_upper->text())) {
    // The focus goes to the first wrong edit: with both wrong it is the lower one, and the upper
    // one only when the lower is fine.
    Refuse(tz::LoadString(lnm_strings::kInvalidAddress), IsFullAddress(m_lower->text()) ? m_upper : m_lower);
    return;
  }
  CIpRangeList* ranges = m_app.IpRanges();
  if (!ranges) return;
  const std::string lower = m_lower->text().trimmed().toStdString();
  const std::string upper = m_upper->text().trimmed().toStdString();
  std::unique_ptr<CIpRange> stored = ranges->Add(std::make_unique<CIpRange>(lower, upper));
  // When nothing comes back from the list, no row is added and the typed addresses stay in the
  // edits.
  if (!stored) return;
  m_list->addTopLevelItem(RowOf(lower, upper, stored->GetObjectId()));
  m_lower->clear();
  m_upper->clear();
  // Add is off with the edits empty: the next range is typed where this one was, not on
  // whatever control the focus would fall to.
  m_lower->setFocus(Qt::OtherFocusReason);
  // Set by hand because an edit that already has the focus gets no new FocusIn, so the event
  // filter may not run.
  m_add->setDefault(true);
}

void CIpRangesPropPage::Remove() {
  const int index = SelectedRangeRow(*m_list);
  CIpRangeList* ranges = m_app.IpRanges();
  if (index < 0 || !ranges) return;
  // The id must be read before the row goes, and the range leaves the list before its row leaves
  // the tree.
  ranges->Remove(m_list->topLevelItem(index)->data(0, Qt::UserRole).toUInt());
  RemoveRangeRow(*m_list, index, index);
  UpdateButtons();
}
