/*
 * Polls the engine's statistics and shows them as grouped numbers and a bar. A repeating timer
 * drives RequestStatistics; the answer comes back later through OnUpdate as a kHintPerformance
 * hint and is drawn by Show. m_waiting links the two halves: a request that went out sets it and
 * the arriving record clears it, so while an answer is slow the ticks pass without piling up
 * requests. Reset leaves the display alone; new figures appear with a later answer.
 */
#include "TzOrrery/pages/form/PerformanceView.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzPerformanceItem.h"
#include "common/client/NumberFormat.h"
#include "common/records/Performance.h"
#include "common/records/TextFormat.h"

namespace {

constexpr uint32_t kTemplateId = 134;
// OnCommand maps this ID to the same Reset that the button calls.
constexpr int32_t kResetCommand = 1039;

// A counter as the wire carries it: 32 bits that are never negative.
uint64_t Counter(int32_t value) {
  // Goes through uint32_t first, since widening a negative int32_t directly would fill the upper
  // half with ones: -1 becomes 4294967295 here.
  return static_cast<uint32_t>(value);
}

// Whole numbers past 32 bits, grouped as the locale writes them (a double holds them exactly).
std::string Grouped(uint64_t value) {
  return FormatGroupedReal(static_cast<double>(value), 0);
}

}  // namespace

CPerformanceView::CPerformanceView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CTzFormView(document, node, kTemplateId, parent) {
  for (QLabel*& field : m_fields) field = new QLabel(this);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  m_progress = new QProgressBar(this);
  // The bar counts tenths of a percent, so 25.0% is 250.
  m_progress->setRange(0, 1000);
  m_progress->setValue(0);
  m_progress->setTextVisible(false);
  auto* cached = new QVBoxLayout();
  cached->addWidget(m_progress);
  cached->addWidget(m_fields[kCachedBytes]);
  form->addRow("Bytes Cached (Read and Sent):", cached);
  form->addRow("Cache Size:", m_fields[kCacheSize]);
  form->addRow("Free Disk Space:", m_fields[kFreeDisk]);
  layout->addLayout(form);
  auto* group = new QGroupBox(" Filtered Content ", this);
  auto* filtered = new QFormLayout(group);
  // Follows the order of Field from kAds on, because the loop pairs labels[field - kAds] with
  // m_fields[field].
  const char* labels[] = {"Ads:",          "Background Images:", "Background Sound:", "Pop-up Windows:",
                          "Auto Refresh:", "Java Applets:",      "Java Script:",      "VB Script:"};
  for (int field = kAds; field < kFieldCount; ++field)
    filtered->addRow(labels[field - kAds], m_fields[field]);
  layout->addWidget(group);
  m_reset = new QPushButton("&Reset", this);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(m_reset);
  layout->addLayout(buttons);
  layout->addStretch(1);
  connect(m_reset, &QPushButton::clicked, this, [this] { Reset(); });
  m_timer = new QTimer(this);  // a child: it stops when the page goes
  connect(m_timer, &QTimer::timeout, this, [this] { RequestStatistics(); });
}

void CPerformanceView::OnInitialUpdate() {
  CTzFormView::OnInitialUpdate();
  m_timer->start(kTimerMs);
  m_progress->setRange(0, 1000);
  // The first request goes out now, as the timer's first tick is still kTimerMs away.
  RequestStatistics();
}

void CPerformanceView::RequestStatistics() {
  if (m_waiting) return;
  auto* node = dynamic_cast<CTzPerformanceItem*>(GetNode());
  if (node == nullptr) return;
  // Set just when GetPerformance reports success; after a failure the next tick tries again.
  if (node->GetPerformance()) m_waiting = true;
}

void CPerformanceView::OnUpdate(CTzView*, int32_t hint, const TzHintObject& object) {
  if (hint != kHintPerformance) return;
  // The wait ends only with a CPerformance record; a null record or one of another type fails the
  // cast and leaves m_waiting as it was.
  if (const auto* record = dynamic_cast<const CPerformance*>(object.record)) {
    Show(*record);
    m_waiting = false;
  }
}

void CPerformanceView::OnCommand(int32_t commandId) {
  if (commandId == kResetCommand) {
    Reset();
    return;
  }
  CTzFormView::OnCommand(commandId);
}

void CPerformanceView::Reset() {
  if (auto* node = dynamic_cast<CTzPerformanceItem*>(GetNode())) node->ResetPerformance();
}

void CPerformanceView::Show(const CPerformance& record) {
  // Summed in 64 bits, as four counters of up to 4294967295 would overflow 32.
  const uint64_t total = Counter(record.m_userBytesSent) + Counter(record.m_cacheBytesRead) +
                         Counter(record.m_userBytesReceived) + Counter(record.m_userCacheBytesSent);
  const uint64_t cached = Counter(record.m_cacheBytesRead) + Counter(record.m_userCacheBytesSent);
  // cached is part of total, so testing cached > 0 also rules out a division by zero. With 250 of
  // 1000 bytes cached the share is 25.0 and the bar stands at 250.
  const double share = cached > 0 ? static_cast<double>(cached) / static_cast<double>(total) * 100.0 : 0.0;
  m_progress->setValue(static_cast<int>(share * 10));
  m_fields[kCachedBytes]->setText(QString::fromStdString(
      FormatText("%s of %s bytes (%s%%)", {Grouped(cached), Grouped(total), FormatGroupedReal(share, 1)})));
  const uint64_t cacheBytes = Counter(record.m_cacheSize);
  // Rounds up to whole megabytes: the shift drops the low 20 bits and any of them set adds one, so
  // 1048576 bytes give 1 MB and 1048577 give 2.
  const uint64_t megabytes = (cacheBytes >> 20) + ((cacheBytes & 0xFFFFF) != 0 ? 1 : 0);
  m_fields[kCacheSize]->setText(
      QString::fromStdString(FormatText("%s MB (%s bytes)", {Grouped(megabytes), Grouped(cacheBytes)})));
  m_fields[kFreeDisk]->setText(QString::fromStdString(Grouped(Counter(record.m_freeDiskMegabytes)) + " MB"));
  // Must keep the order of Field from kAds on, like the labels in the constructor.
  const int32_t filters[] = {record.m_ads,          record.m_backgroundImages, record.m_backgroundSounds,
                             record.m_popupWindows, record.m_autoRefreshes,    record.m_javaApplets,
                             record.m_javaScripts,  record.m_vbScripts};
  for (int field = kAds; field < kFieldCount; ++field) {
    m_fields[field]->setText(QString::fromStdString(Grouped(Counter(filters[field - kAds]))));
  }
}

std::string CPerformanceView::FieldText(int field) const {
  return m_fields.at(field)->text().toStdString();
}
