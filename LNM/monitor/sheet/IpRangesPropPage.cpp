/*
 * Keeps a list of address ranges in step with the engine's by sending requests and applying what
 * it announces. Ask binds the page to the link in effect, empties the page and requests the
 * ranges, which OnMessage then adds one by one. Add and Remove only send; neither touches the list
 * itself. The widget's lines and m_ranges share one index, so whatever changes one must change the
 * other in the same place. Before sending, both check the link: Add may move to a new one, Remove
 * may not.
 */
#include "LNM/monitor/sheet/IpRangesPropPage.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "LNM/monitor/app/LnmMonitorApp.h"
#include "LNM/monitor/app/MonitorResources.h"
#include "LNM/monitor/settings/LnmMonitorStrings.h"
#include "LNM/shared/IpRange.h"
#include "LNM/shared/IpRangeColumns.h"
#include "LNM/shared/MonitorCodes.h"
#include "common/client/TzMessage.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"

namespace {

constexpr char kExamples[] = "Examples:\nLower: 192.168.0.0; Upper: 192.168.0.255, 192.168.0.0-192.168.0.255";
constexpr char kAddNotSentText[] =
    "The range cannot be added: the LNM Server is not connected now.\n\nIts addresses stay in the "
    "fields; click Add again once the LNM Server is back.";
constexpr char kRemoveNotSentText[] =
    "The range cannot be removed: the LNM Server it was listed by is no longer connected.\n\nSelect it "
    "again once the LNM Server lists its ranges here, and click Remove.";
constexpr char kIntro[] =
    "Enter the IP ranges that are allowed to access or use the LNM Server.  This security option is "
    "used to prevent unauthorized access.  If empty, all requests are accepted from any IP address.";

// The item is made without a parent; the tree owns it once addTopLevelItem takes it.
QTreeWidgetItem* LineOf(const CIpRange& range) {
  return new QTreeWidgetItem(QStringList{QString::fromStdString(range.m_lowerAddress),
                                         QString::fromStdString(range.m_upperAddress)});
}

}  // namespace

CIpRangesPropPage::CIpRangesPropPage(CLnmMonitorApp& app, QWidget* parent)
    : CPropPage(kDialogId, QStringLiteral("IP Ranges"), parent), m_app(app), m_link(app) {}

CIpRangesPropPage::~CIpRangesPropPage() = default;

void CIpRangesPropPage::BuildControls() {
  auto* intro = new QLabel(QString::fromUtf8(kIntro), this);
  intro->setWordWrap(true);
  m_list = Named(new QTreeWidget(this), kList);
  SetUpIpRangeColumns(*m_list);
  m_lower = Named(new QLineEdit(this), kLower);
  m_upper = Named(new QLineEdit(this), kUpper);
  m_add = Named(new QPushButton(QStringLiteral("A&dd"), this), kAdd);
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
  layout->addWidget(intro);
  layout->addWidget(m_list, 1);
  layout->addLayout(form);
  layout->addWidget(new QLabel(QString::fromUtf8(kExamples), this));
  layout->addLayout(buttons);

  QObject::connect(m_lower, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  QObject::connect(m_upper, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  QObject::connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  QObject::connect(m_add, &QPushButton::clicked, this, [this] { Add(); });
  QObject::connect(m_remove, &QPushButton::clicked, this, [this] { Remove(); });
  QObject::connect(about, &QPushButton::clicked, this, [this] { monitor_resources::OpenAbout(m_app, this); });
  m_lower->installEventFilter(this);
  m_upper->installEventFilter(this);
}

void CIpRangesPropPage::OnInitDialog() {
  Ask();
}

void CIpRangesPropPage::Ask() {
  // Binding comes before the request, so that the request and its answers belong to the link the
  // page now counts as current. Lines and records are emptied together, since a record left behind
  // would shift every later row against its line.
  m_link.Bind();
  m_list->clear();
  m_ranges.clear();
  m_link.SendCode(monitor_codes::kListRanges);
  UpdateButtons();
}

bool CIpRangesPropPage::TakeLink() {
  if (!m_link.IsCurrent()) {
    // With no connected link to move to, the old list stays on view. Otherwise Ask rebinds first,
    // and the test below then speaks of the new link.
    if (!m_link.AppLinkConnected()) return false;
    Ask();
  }
  return m_link.IsOpen();
}

bool CIpRangesPropPage::eventFilter(QObject* watched, QEvent* event) {
  // While an address is typed, Enter adds it.
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) m_add->setDefault(true);
  return CPropPage::eventFilter(watched, event);
}

void CIpRangesPropPage::UpdateButtons() {
  // Remove follows the selection and Add needs text in both edits; whether that text is an address
  // is judged only when Add is clicked.
  if (!m_list) return;
  m_remove->setEnabled(SelectedRangeRow(*m_list) >= 0);
  m_add->setEnabled(!m_lower->text().isEmpty() && !m_upper->text().isEmpty());
}

void CIpRangesPropPage::OnMessage(const CTzMessage& message) {
  // Messages also reach pages that have not been shown yet. This one has not bound its link or
  // asked for its ranges then, and Ask will fetch the whole list later.
  if (!IsInitialized()) return;
  if (!m_link.IsCurrent()) {
    // The first message of a link made since the page listed: the engine is back, or another
    // one answers there, and the old list's ids name nothing there. The page holds no change
    // of its own (adds and removals go at once), so it lists again.
    if (m_app.EngineLink() != nullptr) Ask();
    // The message itself is dropped even when Ask has just run: the list is empty again and its
    // contents have been requested afresh.
    return;
  }
  switch (message.GetCode()) {
    case monitor_codes::kRange: {
      // A message that does not parse into a range adds neither a line nor a record, so the two
      // stay matched.
      std::unique_ptr<CIpRange> range = ParseObjectMessage<CIpRange>(message);
      if (!range) return;
      m_list->addTopLevelItem(LineOf(*range));
      m_ranges.push_back(std::move(range));
      UpdateButtons();
      return;
    }
    case monitor_codes::kRangeRemoved: {
      // The engine names the removed range by id, not by row. With ids 5, 8 and 9 listed, removing
      // 8 finds row 1; 9 then moves up to row 1 in both the records and the lines. An id that is
      // not listed changes nothing.
      const auto found = std::find_if(
          m_ranges.begin(), m_ranges.end(),
          [&](const std::unique_ptr<CIpRange>& range) { return range->GetObjectId() == message.GetId(); });
      if (found == m_ranges.end()) return;
      // The row is taken before erase, which invalidates the iterator.
      const int row = static_cast<int>(found - m_ranges.begin());
      m_ranges.erase(found);
      RemoveRangeRow(*m_list, row, SelectedRangeRow(*m_list));
      UpdateButtons();
      return;
    }
    default:
      return;
  }
}

void CIpRangesPropPage::Add() {
  if (!m_list) return;
  const QString lower = m_lower->text().trimmed();
  const QString upper = m_upper->text().trimmed();
  // Both addresses are checked before the link is looked at, so a mistyped one never causes a new
  // listing.
  if (!CIpRange::IsFullAddress(lower.toStdString()) || !CIpRange::IsFullAddress(upper.toStdString())) {
    tz::OpenMessageBox(tz::LoadString(monitor_strings::kInvalidIpAddress), monitor_strings::BoxCaption(),
                       tz::kMbOk | tz::kMbIconExclamation);
    return;
  }
  if (!TakeLink()) {
    tz::OpenMessageBox(kAddNotSentText, monitor_strings::BoxCaption(), tz::kMbOk | tz::kMbIconExclamation);
    return;
  }
  // When TakeLink had to move to a new link, its list request has already been sent, ahead of this
  // one. The edits are cleared only after sending, so both refusals above leave the typed text in
  // place.
  m_link.SendObjectMessage(CIpRange(lower.toStdString(), upper.toStdString()), monitor_codes::kAddRange);
  m_lower->clear();
  m_upper->clear();
  UpdateButtons();
  // Add is off with the edits empty: the next range is typed where this one was, not on
  // whatever control the focus would fall to.
  m_lower->setFocus(Qt::OtherFocusReason);
  m_add->setDefault(true);
}

void CIpRangesPropPage::Remove() {
  if (!m_list) return;
  const int row = SelectedRangeRow(*m_list);
  // SelectedRangeRow gives a negative row when no line is selected; the upper bound keeps the
  // index below within the records.
  if (row < 0 || row >= static_cast<int>(m_ranges.size())) return;
  // The engine names its range by the id it gave it; over another connection that id means
  // nothing, or another range: a new link lists again, and the line is chosen anew.
  if (!m_link.IsOpen()) {
    // Called only for the new listing it may start. Its result is ignored, because even a
    // successful move leaves the chosen record belonging to the old link.
    TakeLink();
    tz::OpenMessageBox(kRemoveNotSentText, monitor_strings::BoxCaption(), tz::kMbOk | tz::kMbIconExclamation);
    return;
  }
  m_link.SendObjectMessage(*m_ranges[static_cast<size_t>(row)], monitor_codes::kRemoveRange);
}
