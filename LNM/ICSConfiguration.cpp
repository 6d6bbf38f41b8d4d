/*
 * Builds the property page for Internet connection sharing and keeps its two adapter lists from
 * offering the same adapter. Fill reads the stored block and the adapters from the sharing
 * interface and works out what each list shows. Picking an adapter runs Choose, which stores both
 * names at once and fills the lists again, while the two check boxes are stored only by OnApply.
 * Without a sharing interface the lists stay empty and nothing is stored.
 */
#include "LNM/ICSConfiguration.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <vector>

#include "LNM/IcsApi.h"
#include "LNM/LnmEngineApp.h"
#include "LNM/shared/IcsConf.h"

namespace {

// The adapter a list shows: the wanted one when the list has it and it is not left out, else
// the list's first that is not left out.
std::string Shown(const std::vector<std::string>& adapters, const std::string& leftOut,
                  const std::string& wanted) {
  if (wanted != leftOut && std::find(adapters.begin(), adapters.end(), wanted) != adapters.end())
    return wanted;
  for (const std::string& adapter : adapters) {
    if (adapter != leftOut) return adapter;
  }
  // Reached when the list is empty or holds only the left-out adapter; FillCombo then has no row
  // to select.
  return std::string();
}

void FillCombo(QComboBox* combo, const std::vector<std::string>& adapters, const std::string& leftOut,
               const std::string& selected) {
  combo->clear();
  for (const std::string& adapter : adapters) {
    if (adapter != leftOut) combo->addItem(QString::fromStdString(adapter));
  }
  // An empty or absent name gives -1 here, so the first row is taken, or no row when the list is
  // empty.
  const int index = combo->findText(QString::fromStdString(selected));
  combo->setCurrentIndex(index >= 0 ? index : (combo->count() > 0 ? 0 : -1));
}

}  // namespace

CICSConfiguration::CICSConfiguration(CLnmEngineApp& app, QWidget* parent)
    : CLnmPropertyPage(app, kDialogId, "ICS", parent) {
  m_enable = Named(new QCheckBox(QStringLiteral("&Enable Internet Connection Sharing"), this), kEnable);
  m_showIcon = Named(new QCheckBox(QStringLiteral("Sh&ow Icon in Taskbar"), this), kShowIcon);
  m_internet = Named(new QComboBox(this), kInternet);
  m_home = Named(new QComboBox(this), kHome);
  auto* about = Named(new QPushButton(QStringLiteral("&About..."), this), kAbout);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Connection to the &Internet:"), m_internet);
  form->addRow(QStringLiteral("&Home network adapter:"), m_home);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_enable);
  layout->addWidget(m_showIcon);
  layout->addLayout(form);
  layout->addStretch(1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(about);
  layout->addLayout(bottom);

  // Filling and setting the boxes come before the connections, so showing the stored state does
  // not mark the page as modified.
  Fill();
  if (CIcsApi* ics = m_app.Ics()) {
    CIcsConf::Block block{};
    ics->GetConfiguration(block);
    m_enable->setChecked(CIcsConf::BlockWord(block, 0) != 0);
    m_showIcon->setChecked(CIcsConf::BlockWord(block, 1) != 0);
  }
  connect(m_enable, &QCheckBox::toggled, this, [this] { SetModified(); });
  connect(m_showIcon, &QCheckBox::toggled, this, [this] { SetModified(); });
  connect(m_internet, &QComboBox::activated, this, [this] { Choose(); });
  connect(m_home, &QComboBox::activated, this, [this] { Choose(); });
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
  // With nothing stored (or a choice this machine lacks) the two lists still show two
  // different adapters, and each leaves out what the other shows.
  const std::string chosenHome = CIcsConf::BlockText(block, CIcsConf::kHomeOffset);
  // The internet list is settled first, around the stored home adapter. With eth0 and eth1 in both
  // lists and nothing stored, it shows eth0, and the home list, which must avoid eth0, shows eth1.
  const std::string shownInternet =
      Shown(internet, chosenHome, CIcsConf::BlockText(block, CIcsConf::kInternetOffset));
  const std::string shownHome = Shown(home, shownInternet, chosenHome);
  m_filling = true;
  // Each list leaves out the other's shown adapter, so both names must be known before either list
  // is filled.
  FillCombo(m_internet, internet, shownHome, shownInternet);
  FillCombo(m_home, home, shownInternet, shownHome);
  m_filling = false;
}

void CICSConfiguration::Choose() {
  CIcsApi* ics = m_app.Ics();
  if (m_filling || !ics) return;
  CIcsConf::Block block{};
  // Starting from the stored block keeps its two check box words as they are; unsaved ticks on the
  // page wait for OnApply.
  ics->GetConfiguration(block);
  CIcsConf::PutBlockText(block, CIcsConf::kInternetOffset, m_internet->currentText().toStdString());
  CIcsConf::PutBlockText(block, CIcsConf::kHomeOffset, m_home->currentText().toStdString());
  ics->SetConfiguration(block);
  // Reads the stored block back, so that the adapter just picked disappears from the other list
  // and the one given up returns to it.
  Fill();
  SetModified();
}

// Builds the block from the widgets alone. A list with no row selected gives an empty adapter
// name.
bool CICSConfiguration::OnApply() {
  if (CIcsApi* ics = m_app.Ics()) {
    CIcsConf::Block block{};
    CIcsConf::PutBlockWord(block, 0, m_enable->isChecked() ? 1 : 0);
    CIcsConf::PutBlockWord(block, 1, m_showIcon->isChecked() ? 1 : 0);
    CIcsConf::PutBlockText(block, CIcsConf::kInternetOffset, m_internet->currentText().toStdString());
    CIcsConf::PutBlockText(block, CIcsConf::kHomeOffset, m_home->currentText().toStdString());
    ics->SetConfiguration(block);
  }
  SetModified(false);
  return true;
}
