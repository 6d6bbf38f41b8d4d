#include "TzOrrery/pages/form/TzFormView.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>

#include "TzOrrery/pages/TzCommand.h"
#include "TzOrrery/pages/form/FormFields.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/client/TzSocket.h"
#include "platform/core/StringTable.h"

CTzFormView::CTzFormView(CTzOrreryDoc& document, CTzMachineItem* node, uint32_t templateId, QWidget* parent)
    : CTzOrreryView(document, node, parent, false), m_templateId(templateId) {}

void CTzFormView::OnInitialUpdate() {
  if (GetNode() != nullptr) GetNode()->RequestData();
}

void CTzFormView::BeginAwaiting() {
  m_received = 0;
  m_expected = 0;
  BlankFields();
  ShowWaitingLine(true);
  CTzMachineItem* node = GetNode();
  if (node == nullptr) return;
  if (m_bound == nullptr) {
    m_bound = new QTimer(this);
    m_bound->setSingleShot(true);
    connect(m_bound, &QTimer::timeout, this, [this] { OnRepliesOverdue(); });
  }
  m_bound->start(static_cast<int>(node->GetSession().GetReplyWaitLimit()));
}

void CTzFormView::MarkReceived(int bit) {
  const bool wasComplete = AllReceived();
  m_received |= 1u << bit;
  if (!wasComplete && AllReceived()) {
    if (m_bound != nullptr) m_bound->stop();
    ShowWaitingLine(false);
    ++m_drawCount;
    update();
  }
}

void CTzFormView::BlankFields() {
  // What the page showed so far are its own defaults, not the engine's values. The parts of
  // spin and combo boxes are theirs; the lists are the node's records, not values.
  for (QLineEdit* edit : findChildren<QLineEdit*>()) {
    QWidget* owner = edit->parentWidget();
    if (qobject_cast<QAbstractSpinBox*>(owner) != nullptr || qobject_cast<QComboBox*>(owner) != nullptr)
      continue;
    edit->clear();
  }
  for (QCheckBox* box : findChildren<QCheckBox*>()) box->setCheckState(Qt::Unchecked);
  for (QRadioButton* radio : findChildren<QRadioButton*>()) {
    // An exclusive group keeps one button checked: none is, until the engine says which.
    QButtonGroup* group = radio->group();
    const bool exclusive = group != nullptr && group->exclusive();
    const bool autoExclusive = radio->autoExclusive();
    if (exclusive) group->setExclusive(false);
    radio->setAutoExclusive(false);
    radio->setChecked(false);
    radio->setAutoExclusive(autoExclusive);
    if (exclusive) group->setExclusive(true);
  }
}

void CTzFormView::OnRepliesOverdue() {
  CTzMachineItem* node = GetNode();
  if (AllReceived() || node == nullptr || node->GetSession().IsClosed()) return;
  // The connection is given up with its message; the tree then empties as for a lost one.
  node->GetSession().GetSocket().Fail(tz::LoadString(orrery_strings::kRepliesNotAnswered));
}

void CTzFormView::ShowWaitingLine(bool on) {
  if (on) {
    if (m_waitingLine == nullptr) {
      m_waitingLine =
          new QLabel(QString::fromStdString(tz::LoadString(orrery_strings::kWaitingForEngine)), this);
      m_waitingLine->setObjectName(QStringLiteral("WaitingLine"));
      m_waitingLine->setMargin(4);
      m_waitingLine->setAutoFillBackground(true);
      m_waitingLine->setBackgroundRole(QPalette::Window);
      // The page under it is greyed; the line itself reads as plain text.
      QPalette palette = m_waitingLine->palette();
      palette.setColor(QPalette::Disabled, QPalette::WindowText,
                       palette.color(QPalette::Active, QPalette::WindowText));
      m_waitingLine->setPalette(palette);
      m_margins = contentsMargins();
    }
    // The line takes a strip above the page's own layout, so it covers no control; the
    // page below it is drawn, disabled, so no click reaches what is not filled yet.
    const int height = m_waitingLine->sizeHint().height();
    setContentsMargins(m_margins.left(), m_margins.top() + height, m_margins.right(), m_margins.bottom());
    m_waitingLine->setGeometry(0, 0, width(), height);
    m_waitingLine->show();
    m_waitingLine->raise();
    setEnabled(false);
    return;
  }
  setEnabled(true);
  if (m_waitingLine == nullptr) return;
  m_waitingLine->hide();
  setContentsMargins(m_margins);
}

void CTzFormView::resizeEvent(QResizeEvent* event) {
  CTzOrreryView::resizeEvent(event);
  if (m_waitingLine != nullptr && !m_waitingLine->isHidden())
    m_waitingLine->setGeometry(0, 0, width(), m_waitingLine->sizeHint().height());
}

void CTzFormView::MovePaneFocus(bool forward) {
  QWidget* focus = QApplication::focusWidget();
  if (focus != nullptr && focus != this && isAncestorOf(focus)) {
    // Qt's own step, so the keys go where Tab and Shift+Tab go (one stop for a group of
    // radio buttons); the page's controls follow each other in the chain, so a step that
    // leaves the page was made from its last (or first) control.
    focusNextPrevChild(forward);
    QWidget* now = QApplication::focusWidget();
    if (now != nullptr && now != focus && now != this && isAncestorOf(now)) return;
  }
  LeavePane(forward);
}

void CTzFormView::EnterPane(bool forward) {
  // The page's controls in the order of the window's focus chain, which starts after the page.
  constexpr int kMaxChain = 4000;
  QWidget* edge = nullptr;
  QWidget* widget = nextInFocusChain();
  for (int i = 0; i < kMaxChain && widget != nullptr && widget != this;
       ++i, widget = widget->nextInFocusChain()) {
    if (!isAncestorOf(widget) || !(widget->focusPolicy() & Qt::TabFocus) || !widget->isEnabled() ||
        !widget->isVisibleTo(this) || widget->focusProxy() != nullptr)
      continue;
    if (edge == nullptr || !forward) edge = widget;
    if (forward) break;
  }
  if (edge == nullptr) edge = this;  // nothing to take it yet (the page waits for its values)
  edge->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool CTzFormView::MayLeave() {
  if (form_fields::IsRefusalOpen()) return false;
  // A page still waiting shows none of the engine's values: there is nothing to check.
  return !AllReceived() || CanReadFields();
}

void CTzFormView::OnCommand(int32_t commandId) {
  if (commandId == kCmdNextPane) MovePaneFocus(true);
  if (commandId == kCmdPreviousPane) MovePaneFocus(false);
}
