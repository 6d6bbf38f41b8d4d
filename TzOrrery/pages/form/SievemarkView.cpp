/*
 * Shows the state of the engine's Sievemark lists and lets the user choose the categories to
 * disallow. The engine's answers reach OnUpdate one value at a time and are kept in m_numbers,
 * from which the check boxes and the two status lines are drawn. The categories travel as a single
 * bit mask: ShowBanned spreads it over the boxes, and BannedFromBoxes gathers it again after a
 * click. Click handlers store the new number before they call Send, ShowStatus or EnableControls,
 * since those read m_numbers. Which boxes can be used is settled once the last awaited value is
 * in.
 */
#include "TzOrrery/pages/form/SievemarkView.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

#include "TzOrrery/pages/form/FormFields.h"
#include "TzOrrery/session/ManagerSettings.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryAppBase.h"
#include "TzOrrery/session/TzOrreryDoc.h"
#include "TzOrrery/session/TzShellSeams.h"
#include "common/client/TzMessage.h"
#include "common/client/TzSocket.h"
#include "common/records/TextFormat.h"
#include "common/settings/SettingsStore.h"
#include "platform/core/Clock.h"

namespace {

constexpr uint32_t kTemplateId = 138;
// Indexed by the view's value enum, so the order must match it.
constexpr const char* kNames[CSievemarkView::kValueCount] = {"BannedCategories", "CheckIP",         "Running",
                                                             "IPRunning",        "EnableSievemark", "VQPRO",
                                                             "VQFileTime",       "VQIPFileTime"};

// One category box: its bit in the kBannedCategories mask, and its caption.
struct CategorySpec {
  int bit;
  bool pair;  // stands for this bit and the next
  const char* text;
};

// The bits must be unique, as m_boxes is indexed by them. 21 and 23 have no row because the pairs
// at 20 and 22 cover them.
constexpr CategorySpec kCategories[] = {
    {0, false, "&Unknown"},
    {1, false, "&Sex"},
    {2, false, "&Drugs"},
    {3, false, "&Hate Speech"},
    {4, false, "&Crime"},
    {5, false, "&Worthless"},
    {6, false, "S&ales"},
    {7, false, "&Gambling"},
    {8, false, "&Personal"},
    {9, false, "&Jobs"},
    {10, false, "Sp&orts"},
    {11, false, "Ga&mes"},
    {12, false, "H&umor"},
    {13, false, "Alterna&te Journal"},
    {14, false, "&Entertainment"},
    {15, false, "&Lifestyle"},
    {16, false, "E&xtreme"},
    {17, false, "&Chat"},
    {18, false, "&Investments"},
    {19, false, "Ge&neral News"},
    {20, true, "&Politics, Opinion, Religion"},
    {22, true, "Dating and Introduction Ser&vices"},
    {24, false, "&Art and Culture"},
    {25, false, "Cult/Occult"},
    {26, false, "&UseNet News"},
    {27, false, "Sel&f Help"},
    {28, false, "Tra&vel"},
    {29, false, "&Non Essential"},
};
constexpr int kBoxCount = static_cast<int>(std::size(kCategories));

// The categories the basic list knows.
bool IsBasicCategory(int bit) {
  return bit == 1 || bit == 2 || bit == 3 || bit == 4 || bit == 16;
}

// A box shows the higher of its bits.
int ShownBit(const CategorySpec& spec) {
  // For the pair at 20 this is bit 21: a mask with only bit 20 set leaves the box unchecked, while
  // one with bit 21 set checks it.
  return spec.pair ? spec.bit + 1 : spec.bit;
}

}  // namespace

CSievemarkView::CSievemarkView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CTzFormView(document, node, kTemplateId, parent) {
  // Today's date stands in for both list dates until the engine's arrive.
  m_numbers[kVqFileTime] = static_cast<int32_t>(tz::WallTime());
  m_numbers[kVqIpFileTime] = m_numbers[kVqFileTime];
  auto* layout = new QVBoxLayout(this);
  m_enable = new QCheckBox("&Enable", this);
  layout->addWidget(m_enable);
  for (QLabel*& status : m_status) {
    status = new QLabel(this);
    layout->addWidget(status);
  }
  m_group = new QGroupBox("Disallow These Categories", this);
  auto* grid = new QGridLayout(m_group);
  // Three columns of the one-bit categories, then the two long two-bit ones across the whole
  // box: so the page stays narrow enough for the tree beside it in the main window.
  // They are made in that order too, which is the order the focus takes.
  constexpr int kRows = 9;
  // Indexes into kCategories, one-bit rows first and pairs last; the table itself stays in bit
  // order.
  std::vector<int> order;
  for (int i = 0; i < kBoxCount; ++i) {
    if (!kCategories[i].pair) order.push_back(i);
  }
  for (int i = 0; i < kBoxCount; ++i) {
    if (kCategories[i].pair) order.push_back(i);
  }
  int narrow = 0;
  int wideRow = kRows;
  for (int i : order) {
    auto* box = new QCheckBox(QString::fromUtf8(kCategories[i].text), m_group);
    m_boxes[kCategories[i].bit] = box;
    if (kCategories[i].pair) {
      // The pairs take rows 9 and 10, below the 9 rows of narrow boxes, and span the three
      // columns.
      grid->addWidget(box, wideRow++, 0, 1, 3);
    } else {
      // Fills column by column: the box counted as 10 lands in row 1 of column 1. The 26 one-bit
      // boxes make columns of 9, 9 and 8.
      grid->addWidget(box, narrow % kRows, narrow / kRows);
      ++narrow;
    }
    connect(box, &QCheckBox::clicked, this, [this] {
      // The whole mask is sent on each click, as the categories are one setting to the engine.
      m_numbers[kBannedCategories] = static_cast<int32_t>(BannedFromBoxes());
      Send(kBannedCategories);
    });
  }
  layout->addWidget(m_group);
  m_checkIp = new QCheckBox("Chec&k IP Address List", this);
  layout->addWidget(m_checkIp);
  m_schedule = new QPushButton("Schedule Download", this);
  m_download = new QPushButton("Download Sievemark", this);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(m_schedule);
  buttons->addWidget(m_download);
  layout->addLayout(buttons);
  layout->addStretch(1);
  connect(m_checkIp, &QCheckBox::clicked, this, [this] {
    m_numbers[kCheckIp] = m_checkIp->isChecked() ? 1 : 0;
    Send(kCheckIp);
    // The second status line depends on this box as well as on the IP list itself.
    ShowStatus();
  });
  connect(m_enable, &QCheckBox::clicked, this, [this] {
    m_numbers[kEnableSievemark] = m_enable->isChecked() ? 1 : 0;
    Send(kEnableSievemark);
    ShowStatus();
    // The switch is part of the condition that makes the category boxes usable.
    EnableControls();
  });
  connect(m_schedule, &QPushButton::clicked, this,
          [this] { GetDocument().UpdateAllViews(this, kHintSelectListDownload); });
  connect(m_download, &QPushButton::clicked, this, [this] {
    if (GetNode() == nullptr) return;
    const CSettingsStore& store = GetNode()->GetSession().GetApp().Settings().Store();
    // The address comes from the manager's own settings, with kDefaultDownloadPage as the
    // fallback.
    CTzShellSeams::OpenUrl(store.GetSettingString("Settings", "SievemarkDownloadPage", kDefaultDownloadPage));
  });
  ShowBanned();
  ShowStatus();
}

// Takes a bit number, not a position in the list. A pair is filed under its lower bit, so 20 finds
// its box. Null for a bit outside 0 to kCategoryCount - 1.
QCheckBox* CSievemarkView::CategoryBox(int bit) const {
  return bit >= 0 && bit < kCategoryCount ? m_boxes[bit] : nullptr;
}

int CSievemarkView::CategoryBoxCount() const {
  return kBoxCount;
}

// Goes by position in kCategories; index must be from 0 to CategoryBoxCount() - 1.
QCheckBox* CSievemarkView::CategoryBoxAt(int index) const {
  return m_boxes.at(kCategories[index].bit);
}

uint32_t CSievemarkView::BannedFromBoxes() const {
  uint32_t bits = 0;
  for (const CategorySpec& spec : kCategories) {
    if (!m_boxes[spec.bit]->isChecked()) continue;
    bits |= 1u << spec.bit;
    // A pair bans both of its bits, so the box at 20 adds 0x300000.
    if (spec.pair) bits |= 1u << (spec.bit + 1);
  }
  return bits;
}

void CSievemarkView::OnInitialUpdate() {
  BeginAwaiting();
  CTzFormView::OnInitialUpdate();
  if (GetNode() == nullptr) return;
  CTzSocket& socket = GetNode()->GetSession().GetSocket();
  for (int value = 0; value < kValueCount; ++value) {
    socket.RequestSetting(kGetValue, true, kNames[value]);
    // Counted as outstanding until OnUpdate marks it received.
    Expect(value);
  }
}

void CSievemarkView::OnUpdate(CTzView*, int32_t hint, const TzHintObject& object) {
  if (hint != kHintSievemarkValue || object.message == nullptr) return;
  for (int value = 0; value < kValueCount; ++value) {
    if (!object.message->NameIs(kNames[value])) continue;
    const int32_t number = form_fields::ParseNumber(object.message->GetValue());
    m_numbers[value] = number;
    switch (value) {
      case kBannedCategories:
        ShowBanned();
        break;
      case kCheckIp:
        m_checkIp->setChecked(number != 0);
        break;
      case kRunning:
        // 2 means the list is not installed and 1 that it is running; another number, such as 0,
        // means installed but stopped. The IP list below uses the same numbers.
        m_listInstalled = number != 2;
        m_listRunning = number == 1;
        break;
      case kIpRunning:
        m_ipListInstalled = number != 2;
        m_ipListRunning = number == 1;
        break;
      case kEnableSievemark:
        m_enable->setChecked(number != 0);
        break;
      // The two file dates and kVqPro need no more than the stored number; ShowStatus and
      // EnableControls pick them up from there.
      default:
        break;
    }
    if (value != kBannedCategories) ShowStatus();
    const bool wasComplete = AllReceived();
    MarkReceived(value);
    // Runs when the last awaited value completes the set, because EnableControls combines several
    // of them and they may come in any order.
    if (AllReceived() && !wasComplete) EnableControls();
    return;
  }
}

void CSievemarkView::ShowBanned() {
  // Unsigned, so that the right shift brings in zeros even when the top bit is set.
  const auto bits = static_cast<uint32_t>(m_numbers[kBannedCategories]);
  for (const CategorySpec& spec : kCategories) m_boxes[spec.bit]->setChecked((bits >> ShownBit(spec)) & 1u);
}

std::string CSievemarkView::FormatDate(int32_t seconds) const {
  // Reading the seconds as unsigned carries dates past January 2038, where a signed 32-bit count
  // turns negative: -2147483648 is taken as 2147483648.
  const QDateTime when = QDateTime::fromSecsSinceEpoch(static_cast<uint32_t>(seconds)).toLocalTime();
  return QLocale::system().toString(when.date(), "MMMM d, yyyy").toStdString();
}

void CSievemarkView::ShowStatus() {
  const bool enabled = m_numbers[kEnableSievemark] != 0;
  std::string line1 = "Sievemark is NOT installed";
  if (m_listInstalled) {
    // An installed list counts as running only while the switch is on too; otherwise the line says
    // NOT running, still with the file's date.
    line1 =
        FormatText(m_listRunning && enabled ? "Sievemark is running (%s)" : "Sievemark is NOT running (%s)",
                   {FormatDate(m_numbers[kVqFileTime])});
  }
  std::string line2 = "Sievemark IP is NOT installed";
  if (m_ipListInstalled) {
    // The IP list has one more condition than the category list: the kCheckIp setting.
    line2 = FormatText(m_ipListRunning && enabled && m_numbers[kCheckIp] != 0
                           ? "Sievemark IP is running (%s)"
                           : "Sievemark IP is NOT running  (%s)",
                       {FormatDate(m_numbers[kVqIpFileTime])});
  }
  m_status[0]->setText(QString::fromStdString(line1));
  m_status[1]->setText(QString::fromStdString(line2));
}

std::string CSievemarkView::StatusLine(int line) const {
  return m_status.at(line)->text().toStdString();
}

void CSievemarkView::EnableControls() {
  // One running list is enough, provided the switch is on.
  const bool active = (m_listRunning || m_ipListRunning) && m_numbers[kEnableSievemark] != 0;
  // With kVqPro at 0 only the basic categories can be changed: bit 16 stays usable and bit 5 is
  // greyed.
  const bool basic = m_numbers[kVqPro] == 0;
  for (const CategorySpec& spec : kCategories) {
    m_boxes[spec.bit]->setEnabled(active && (!basic || IsBasicCategory(spec.bit)));
  }
  m_group->setEnabled(active);
  m_checkIp->setEnabled(active);
  // While the category list runs the switch stays as it is, so it can always be turned off.
  if (!(m_listInstalled && m_listRunning)) m_enable->setEnabled(active);
}

// Sends what m_numbers holds, so the caller stores the new number first. Without a node it does
// nothing.
void CSievemarkView::Send(int value) {
  if (GetNode() == nullptr) return;
  GetNode()->GetSession().GetSocket().SendSetting(kSetValue, kNames[value], m_numbers[value]);
}
