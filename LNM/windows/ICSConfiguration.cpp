#include "LNM/windows/ICSConfiguration.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <vector>

#include "LNM/core/IcsApi.h"
#include "LNM/core/LnmEngineApp.h"
#include "LNM/shared/IcsConf.h"

namespace {

constexpr char kShowIconTip[] =
    "Connection sharing has no taskbar icon of its own on this system: the stored choice is kept as "
    "it is.";
constexpr char kSameAdapterText[] =
    "The connection to the Internet and the home network need two different adapters.  Please "
    "choose another adapter for one of them.";

// The adapter a list shows: the stored one when the list has it, else the list's first that
// the other list does not show.
std::string Shown(const std::vector<std::string>& adapters, const std::string& other,
                  const std::string& stored) {
  if (std::find(adapters.begin(), adapters.end(), stored) != adapters.end()) return stored;
  for (const std::string& adapter : adapters) {
    if (adapter != other) return adapter;
  }
  return std::string();
}

// The list without the adapter that the other list shows, unless it is this list's own choice
// too (both stored the same): what is stored shows as it is.
void FillCombo(QComboBox* combo, const std::vector<std::string>& adapters, const std::string& other,
               const std::string& selected) {
  combo->clear();
  for (const std::string& adapter : adapters) {
    if (adapter != other || adapter == selected) combo->addItem(QString::fromStdString(adapter));
  }
  const int index = combo->findText(QString::fromStdString(selected));
  combo->setCurrentIndex(index >= 0 ? index : (combo->count() > 0 ? 0 : -1));
}

}  // namespace

CICSConfiguration::CICSConfiguration(CLnmEngineApp& app, QWidget* parent)
    : CLnmPropertyPage(app, kDialogId, "ICS", parent) {
  m_enable = Named(new QCheckBox(QStringLiteral("&Enable Internet Connection Sharing"), this), kEnable);
  m_showIcon = Named(new QCheckBox(QStringLiteral("Sh&ow Icon in Taskbar"), this), kShowIcon);
  // Shown and applied as stored, but not offered: nothing here would draw such an icon.
  m_showIcon->setEnabled(false);
  m_showIcon->setToolTip(QString::fromLatin1(kShowIconTip));
  m_internet = Named(new QComboBox(this), kInternet);
  m_home = Named(new QComboBox(this), kHome);
  auto* about = Named(new QPushButton(QStringLiteral("&About..."), this), kAbout);
  m_notShared = Named(new QLabel(this), kNotShared);
  m_notShared->setWordWrap(true);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Connection to the &Internet:"), m_internet);
  form->addRow(QStringLiteral("&Home network adapter:"), m_home);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_enable);
  layout->addWidget(m_showIcon);
  layout->addLayout(form);
  // Below the choices, so that nothing above moves when it comes or goes.
  layout->addWidget(m_notShared);
  layout->addStretch(1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(about);
  layout->addLayout(bottom);

  Fill();
  ShowSharing(true);
  connect(m_enable, &QCheckBox::toggled, this, [this] {
    if (!m_filling) SetModified();
  });
  connect(m_internet, &QComboBox::activated, this, [this] { Choose(m_internet); });
  connect(m_home, &QComboBox::activated, this, [this] { Choose(m_home); });
  connect(about, &QPushButton::clicked, this, [this] { ShowAbout(); });
}

void CICSConfiguration::Fill() {
  CIcsApi* ics = m_app.Ics();
  if (!ics) return;
  std::vector<std::string> internet;
  std::vector<std::string> home;
  ics->GetInternetAdapters(internet);
  ics->GetHomeAdapters(home);
  CIcsConf::Block block{};
  ics->GetConfiguration(block);
  // Each list shows the stored choice as it is, even when both are the same (OK and Apply then
  // refuse it); with nothing stored (or a choice this machine lacks) the two lists still show
  // two different adapters.
  const std::string storedInternet = CIcsConf::BlockText(block, CIcsConf::kInternetOffset);
  const std::string storedHome = CIcsConf::BlockText(block, CIcsConf::kHomeOffset);
  const std::string shownInternet = Shown(internet, storedHome, storedInternet);
  const std::string shownHome = Shown(home, shownInternet, storedHome);
  m_filling = true;
  FillCombo(m_internet, internet, shownHome, shownInternet);
  FillCombo(m_home, home, shownInternet, shownHome);
  m_filling = false;
}

bool CICSConfiguration::Running() const {
  CIcsApi* ics = m_app.Ics();
  if (!ics) return false;
  CIcsConf::Block block{};
  ics->GetConfiguration(block);
  return CIcsConf::BlockWord(block, 0) != 0;
}

void CICSConfiguration::ShowSharing(bool boxes) {
  CIcsApi* ics = m_app.Ics();
  m_notShared->hide();
  if (!ics) return;
  if (boxes) {
    CIcsConf::Block block{};
    ics->GetConfiguration(block);
    m_filling = true;
    m_enable->setChecked(CIcsConf::BlockWord(block, 0) != 0);
    m_showIcon->setChecked(CIcsConf::BlockWord(block, 1) != 0);
    m_filling = false;
  }
  const std::string why = m_app.IcsFailureText();
  m_notShared->setText(QString::fromStdString(why));
  m_notShared->setVisible(!why.empty());
}

bool CICSConfiguration::TwoDifferentAdapters(QComboBox* combo) {
  const QString internet = m_internet->currentText();
  if (internet.isEmpty() || internet != m_home->currentText()) return true;
  Refuse(kSameAdapterText, combo);
  return false;
}

void CICSConfiguration::Choose(QComboBox* combo) {
  CIcsApi* ics = m_app.Ics();
  if (m_filling || !ics) return;
  if (!TwoDifferentAdapters(combo)) {
    // Nothing is stored: the lists go back to what is.
    Fill();
    return;
  }
  CIcsConf::Block block{};
  ics->GetConfiguration(block);
  const bool running = CIcsConf::BlockWord(block, 0) != 0;
  // Sharing set to be on that does not run is tried again over the new choice.
  if (!running && !m_app.IcsFailureText().empty()) CIcsConf::PutBlockWord(block, 0, 1);
  CIcsConf::PutBlockText(block, CIcsConf::kInternetOffset, m_internet->currentText().toStdString());
  CIcsConf::PutBlockText(block, CIcsConf::kHomeOffset, m_home->currentText().toStdString());
  m_app.SetIcsConfiguration(block);
  Fill();
  SetModified();
  // The Enable box changes only when the machine did, so that a change the user has not
  // applied yet stays as it is.
  const bool now = Running();
  ShowSharing(now != running);
  if (running && !now) Refuse(m_app.IcsFailureText(), combo);
}

bool CICSConfiguration::OnApply() {
  if (m_app.Ics() != nullptr) {
    if (!TwoDifferentAdapters(m_internet)) return false;
    const bool asked = m_enable->isChecked();
    CIcsConf::Block block{};
    CIcsConf::PutBlockWord(block, 0, asked ? 1 : 0);
    CIcsConf::PutBlockWord(block, 1, m_showIcon->isChecked() ? 1 : 0);
    CIcsConf::PutBlockText(block, CIcsConf::kInternetOffset, m_internet->currentText().toStdString());
    CIcsConf::PutBlockText(block, CIcsConf::kHomeOffset, m_home->currentText().toStdString());
    m_app.SetIcsConfiguration(block);
    // The page now shows what the machine does, and there is nothing left to apply: the
    // sheet stays open only for the user to read why sharing does not run.
    ShowSharing(true);
    SetModified(false);
    if (asked && !m_app.IcsFailureText().empty()) {
      Refuse(m_app.IcsFailureText(), m_enable);
      return false;
    }
    return true;
  }
  SetModified(false);
  return true;
}
