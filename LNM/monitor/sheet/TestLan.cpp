/*
 * Measures throughput by sending fixed-size blocks over the engine link and counting the bytes of
 * the echoes. Starting a test zeroes the counters and runs one tick at once; from then on both the
 * ticks and the arriving echoes send more blocks. Both also refresh the results, sharing one time
 * stamp that spaces the redraws. The timer keeps running after a stop, more slowly, so the buttons
 * still follow the link's state.
 */
#include "LNM/monitor/sheet/TestLan.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdint>
#include <cstring>
#include <string>

#include "LNM/monitor/app/LnmMonitorApp.h"
#include "LNM/monitor/app/MonitorResources.h"
#include "LNM/monitor/settings/LnmMonitorStrings.h"
#include "LNM/shared/MonitorCodes.h"
#include "common/client/NumberFormat.h"
#include "common/client/TzMessage.h"
#include "common/records/TextFormat.h"
#include "platform/core/Clock.h"
#include "platform/core/StringTable.h"

namespace {

constexpr char kIntroText[] =
    "This dialog allows you to check the connection speed between this computer and the Internet "
    "Sharing Computer.\r\n\r\nCAUTION: This test can use a large amount of your LAN's bandwidth.  Use "
    "for long periods of time will degrade your LAN's performance.";
constexpr char kPacketNote[] =
    "Test results show the amount of time to send a 10,240 byte (10KB) data packet from this computer "
    "to the server and back again.";
constexpr char kSpeedNote[] = "Normal results over a 10Mbps LAN should be about 150 KB/sec.";

// Bytes are turned into KB of 1024 before dividing: 1,536,000 bytes in 10 seconds is 1,500 KB, so
// 150 KB/sec. The seconds must not be zero, which Display sees to.
QString Result(uint64_t bytes, double seconds) {
  const std::string rate = FormatGroupedReal(static_cast<double>(bytes) / 1024.0 / seconds, 2);
  return QString::fromStdString(
      FormatText(tz::LoadString(monitor_strings::kLanTestResult), {FormatGroupedCount(bytes), rate}));
}

QLabel* Note(const char* text, QWidget* parent) {
  auto* label =
      new QLabel(QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

CTestLan::CTestLan(CLnmMonitorApp& app, QWidget* parent)
    : CPropPage(kDialogId, QStringLiteral("Test"), parent), m_app(app), m_link(app) {
  // Qt's default coarse timer may drift by about 5%; the precise type aims at millisecond
  // accuracy.
  m_timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

CTestLan::~CTestLan() {
  // No block goes out once the page is going.
  m_testing = false;
  m_timer.stop();
}

void CTestLan::BuildControls() {
  auto* intro = Named(Note(kIntroText, this), kIntro);
  m_startButton = Named(new QPushButton(QStringLiteral("&Test LAN"), this), kStart);
  m_stopButton = Named(new QPushButton(QStringLiteral("&Stop Test"), this), kStop);
  auto* about = Named(new QPushButton(QStringLiteral("&About..."), this), kAbout);
  m_sendLabel = Named(new QLabel(QStringLiteral("Send:"), this), kSendLabel);
  m_sendText = Named(new QLabel(this), kSendResult);
  m_receiveLabel = Named(new QLabel(QStringLiteral("Receive:"), this), kReceiveLabel);
  m_receiveText = Named(new QLabel(this), kReceiveResult);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_startButton);
  buttons->addWidget(m_stopButton);
  buttons->addStretch(1);
  auto* results = new QGridLayout;
  results->addWidget(m_sendLabel, 0, 0);
  results->addWidget(m_sendText, 0, 1);
  results->addWidget(m_receiveLabel, 1, 0);
  results->addWidget(m_receiveText, 1, 1);
  results->setColumnStretch(1, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(about);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addLayout(buttons);
  layout->addLayout(results);
  layout->addWidget(Note(kPacketNote, this));
  layout->addWidget(Note(kSpeedNote, this));
  layout->addStretch(1);
  layout->addLayout(bottom);

  QObject::connect(m_startButton, &QPushButton::clicked, this, [this] { StartTest(); });
  QObject::connect(m_stopButton, &QPushButton::clicked, this, [this] { StopTest(); });
  QObject::connect(about, &QPushButton::clicked, this, [this] { monitor_resources::OpenAbout(m_app, this); });
}

void CTestLan::OnInitDialog() {
  // Taken first, so that the opening tick does not see a status change. StopTest then serves as
  // set-up: it starts the slow tick and writes the zero results.
  m_lastStatus = m_app.Status();
  UpdateControls();
  StopTest();
}

void CTestLan::RestartTimer(int intervalMs) {
  m_timer.stop();
  m_timer.start(intervalMs);
}

// The flag, the start time and the zeroed counters must be in place before OnTimer runs: it sends
// only while testing, and a later reset would lose the bytes of the first blocks. If the link is
// unusable, that same call ends the test again.
void CTestLan::StartTest() {
  m_testing = true;
  RestartTimer(kTestingIntervalMs);
  m_startTime = tz::Tick();
  m_bytesSent = 0;
  m_bytesReceived = 0;
  // The first block goes out now, not a tick later.
  OnTimer();
  UpdateControls();
}

// The counters and the start time are kept, so the last figures stay on show and late echoes can
// still be added.
void CTestLan::StopTest() {
  m_testing = false;
  RestartTimer(kStoppedIntervalMs);
  UpdateControls();
  Display();
}

void CTestLan::SendBlocks(size_t count) {
  // The test runs on whichever link is in effect.
  m_link.Bind();
  if (!m_link.IsOpen()) return;
  // The block is the message code in decimal digits followed by zero bytes. It is sent with an
  // explicit length, so the zeros travel too and all 10,240 bytes count.
  char block[kBlockBytes] = {};
  const std::string code = std::to_string(monitor_codes::kLanTestEcho);
  std::memcpy(block, code.data(), code.size());
  // The queue is looked at again before each block, so a round may end short of `count`; with four
  // frames already waiting it sends nothing.
  for (size_t i = 0; i < count && m_link.QueuedFrames() < kMaxQueuedFrames; ++i) {
    // A result of zero or less ends the round, and that block is not added to the bytes sent.
    if (m_link.Send(std::string_view(block, sizeof block)) <= 0) return;
    m_bytesSent += kBlockBytes;
  }
}

void CTestLan::OnTimer() {
  const int32_t status = m_app.Status();
  // StopTest clears m_testing, so the branch below is skipped in this same tick and no block goes
  // out.
  if (m_testing && (status & (link_status::kUnavailable | link_status::kDialing)) != 0) StopTest();
  if (m_testing) {
    SendBlocks(kMaxQueuedFrames);
    if (tz::TickDiff(tz::Tick(), m_lastDisplayTime) >= kDisplayIntervalMs) Display();
  }
  // UpdateControls moves the focus to a button, so the tick calls it only on a change; otherwise
  // the focus would be pulled back on every tick.
  if (status != m_lastStatus) {
    m_lastStatus = status;
    UpdateControls();
  }
}

void CTestLan::OnMessage(const CTzMessage& message) {
  switch (message.GetCode()) {
    case monitor_codes::kStatus:
      UpdateControls();
      break;
    case monitor_codes::kLanTestReply:
      // Only the echo's length counts, also for echoes that arrive after a stop.
      m_bytesReceived += message.GetRaw().size();
      // Each echo makes room for the next block at once, so the figure is the link's and
      // not the tick's.
      if (m_testing) SendBlocks(1);
      // While testing, redraws are at least 500 ms apart. After a stop the tick no longer draws,
      // so each late echo shows its own bytes.
      if (!m_testing || tz::TickDiff(tz::Tick(), m_lastDisplayTime) >= kDisplayIntervalMs) Display();
      break;
    default:
      break;
  }
}

bool CTestLan::OnApply() {
  if (m_testing) StopTest();
  return CPropertyPage::OnApply();
}

void CTestLan::UpdateControls() {
  // The buttons and labels are used unchecked below, so nothing happens until they exist.
  if (!IsInitialized() || !m_startButton) return;
  const int32_t status = m_app.Status();
  const bool usable = (status & (link_status::kUnavailable | link_status::kDialing)) == 0;
  // One button shows at a time. If the link becomes unusable during a test, both are disabled
  // until the next tick ends the test.
  m_startButton->setEnabled(!m_testing && usable);
  m_startButton->setVisible(!m_testing);
  m_stopButton->setEnabled(m_testing && usable);
  m_stopButton->setVisible(m_testing);
  for (QWidget* control : {static_cast<QWidget*>(m_sendLabel), static_cast<QWidget*>(m_sendText),
                           static_cast<QWidget*>(m_receiveLabel), static_cast<QWidget*>(m_receiveText)})
    control->setEnabled(usable);
  QPushButton* current = m_testing ? m_stopButton : m_startButton;
  QPushButton* other = m_testing ? m_startButton : m_stopButton;
  // Hiding a button that has the focus makes Qt pass it elsewhere, so the button now showing takes
  // both the focus and the default role.
  other->setDefault(false);
  current->setDefault(true);
  current->setFocus();
}

void CTestLan::Display() {
  const uint32_t now = tz::Tick();
  m_lastDisplayTime = now;
  uint32_t elapsed = tz::TickDiff(now, m_startTime);
  // Within the first millisecond the difference is 0, which would divide by zero. Counted as 1 ms,
  // four blocks (40 KB) give 40,000 KB/sec.
  if (elapsed == 0) elapsed = 1;
  const double seconds = elapsed * 0.001;
  m_sendResult = Result(m_bytesSent, seconds);
  m_receiveResult = Result(m_bytesReceived, seconds);
  // The result strings are kept even when the labels have not been built.
  if (m_sendText) m_sendText->setText(m_sendResult);
  if (m_receiveText) m_receiveText->setText(m_receiveResult);
}
