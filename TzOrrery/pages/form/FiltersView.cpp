/*
 * Shows and edits the options the engine filters by, together with its filtering switch.
 * OnInitialUpdate asks for both, OnUpdate stores the replies in m_values and m_enableFiltering,
 * and ShowValues and EnableControls paint the boxes from those two members. A click goes the other
 * way: the members are refreshed from the boxes and sent. m_values has a slot for every option,
 * including those whose box is hidden, because a filter site is sent whole.
 */
#include "TzOrrery/pages/form/FiltersView.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include <charconv>

#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "common/client/TzMessage.h"
#include "common/client/TzSocket.h"

namespace {

// One row per option, where the row's position is the option's index in m_values and m_boxes.
// Moving a row would tie its caption to another option.
struct OptionBoxSpec {
  const char* text;
  int group;  // 0 Diversions, 1 Active Content, 2 Privacy
  bool hidden;
};

// In the order the filter site keeps its options.
constexpr OptionBoxSpec kOptionBoxes[kFilterSiteOptionCount] = {
    {"A&dvertisements", 0, false}, {"A&nimations", 0, true},         {"A&uto Refresh", 0, false},
    {"&Pop-up Windows", 0, false}, {"&Background Images", 0, false}, {"Background So&und", 0, false},
    {"&Cookies", 2, true},         {"&Referrers", 2, true},          {"&Java Applets", 1, false},
    {"Java &Script", 1, false},    {"&VB Script", 1, false},
};

constexpr uint32_t kTemplateId = 149;
constexpr int kOptionCount = kFilterSiteOptionCount;

}  // namespace

CFiltersView::CFiltersView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CTzFormView(document, node, kTemplateId, parent) {
  m_values[kOptionAdvertisements] = 1;
  auto* layout = new QVBoxLayout(this);
  m_enable = new QCheckBox("&Enable Filtering", this);
  m_text = new QLabel("The following filters are applied to all sites.", this);
  layout->addWidget(m_enable);
  layout->addWidget(m_text);
  const char* groupTitles[] = {"&Diversions", "Ac&tive Content", "Pri&vacy"};
  auto* groups = new QHBoxLayout();
  std::array<QVBoxLayout*, 3> groupLayouts{};
  for (int g = 0; g < 3; ++g) {
    m_groups[g] = new QGroupBox(groupTitles[g], this);
    groupLayouts[g] = new QVBoxLayout(m_groups[g]);
    groups->addWidget(m_groups[g], 0, Qt::AlignTop);
  }
  // Both privacy options, cookies and referrers, have hidden boxes, so the group would show as an
  // empty frame.
  m_groups[2]->hide();
  for (int option = 0; option < kOptionCount; ++option) {
    const OptionBoxSpec& spec = kOptionBoxes[option];
    m_boxes[option] = new QCheckBox(spec.text, m_groups[spec.group]);
    groupLayouts[spec.group]->addWidget(m_boxes[option]);
    if (spec.hidden) m_boxes[option]->hide();
    // clicked is emitted for the user's clicks but not for setChecked, so painting a reply in
    // ShowValues does not send the same options back.
    connect(m_boxes[option], &QCheckBox::clicked, this, [this] { OnOptionClicked(); });
  }
  groups->addStretch(1);
  layout->addLayout(groups);
  layout->addStretch(1);
  connect(m_enable, &QCheckBox::clicked, this, [this] { OnEnableClicked(); });
  ShowValues();
  EnableControls();
}

void CFiltersView::OnInitialUpdate() {
  BeginAwaiting();
  CTzFormView::OnInitialUpdate();
  CTzMachineItem* node = GetNode();
  if (node == nullptr) return;
  CTzMachine& session = node->GetSession();
  session.SendCode(kRequestGlobal);
  // The numbers given to Expect pair with those OnUpdate passes to MarkReceived: 0 is the filter
  // site, 1 the switch.
  Expect(0);
  session.GetSocket().RequestSetting(config_code::kReadSetupValue, true, "EnableFiltering");
  Expect(1);
}

void CFiltersView::OnUpdate(CTzView*, int32_t hint, const TzHintObject& object) {
  // A filter site is taken only until both replies are in; a later one does not replace what the
  // user may have clicked since.
  if (hint == kHintGlobalFilterSite && object.record != nullptr && !AllReceived()) {
    if (const auto* site = dynamic_cast<const CFilterSite*>(object.record)) {
      for (int option = 0; option < kOptionCount; ++option) m_values[option] = site->m_options[option];
      ShowValues();
      MarkReceived(0);
    }
    return;
  }
  // Filtering switched elsewhere (the engine's own menu, another manager) shows here too.
  if (hint == kHintSetupValue && object.message != nullptr && object.message->NameIs("EnableFiltering")) {
    const std::string& value = object.message->GetValue();
    // Stays 0, thus off, when the text does not start with a number or the number does not fit 32
    // bits.
    int32_t number = 0;
    std::from_chars(value.data(), value.data() + value.size(), number);
    m_enableFiltering = number;
    m_enable->setChecked(number != 0);
    EnableControls();
    MarkReceived(1);
  }
}

void CFiltersView::ShowValues() {
  for (int option = 0; option < kOptionCount; ++option) {
    // Any value other than kOptionOn shows as an empty box.
    m_boxes[option]->setChecked(m_values[option] == kOptionOn);
  }
}

void CFiltersView::EnableControls() {
  const bool on = m_enableFiltering != 0;
  m_text->setEnabled(on);
  for (QGroupBox* group : m_groups) group->setEnabled(on);
  for (QCheckBox* box : m_boxes) box->setEnabled(on);
  // The switch itself stays usable while filtering is off; otherwise it could not be turned on
  // again here.
  m_enable->setEnabled(true);
}

void CFiltersView::OnOptionClicked() {
  for (int option = 0; option < kOptionCount; ++option) {
    // A hidden box gives back the value that came, whatever it was.
    if (kOptionBoxes[option].hidden) continue;
    m_values[option] = m_boxes[option]->isChecked() ? kOptionOn : kOptionOff;
  }
  CFilterSite site;
  // Starts from m_values and not from the boxes, so the hidden options travel along unchanged.
  site.m_options = m_values;
  if (GetNode() != nullptr) GetNode()->GetSession().SendObjectMessage(site, kSetGlobal);
}

void CFiltersView::OnEnableClicked() {
  m_enableFiltering = m_enable->isChecked() ? 1 : 0;
  if (GetNode() != nullptr)
    GetNode()->GetSession().GetSocket().SendSetting(config_code::kWriteSetupValue, "EnableFiltering",
                                                    m_enableFiltering);
  // The options grey out or come back at once, without waiting for the engine's notice.
  EnableControls();
}
