/*
 * Edits one filter site: its host, its description and a three-state box for each edited option.
 * The constructor copies the site into the widgets, and only accept writes back, after the host
 * has passed its checks, so Cancel leaves the site untouched. Hosts from the site, from an import
 * and from typing all pass through NormaliseDomain. Each box is kept in m_boxes under its option
 * number, which loading, saving and OptionBox share.
 */
#include "TzOrrery/dialogs/FilterSiteDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "TzOrrery/dialogs/InternetShortcut.h"
#include "TzOrrery/dialogs/SiteDlg.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzShellSeams.h"
#include "common/client/TzMessageBoxes.h"
#include "engine/proxy/records/FilterSite.h"
#include "platform/core/MessageBox.h"

namespace {

// The position is the option number, so the order must not change; 6 and 7 have no caption. An
// ampersand marks the shortcut letter.
const char* const kBoxTexts[11] = {
    "A&dvertisements",    "A&nimations",       "A&uto Refresh", "&Pop-up Windows",
    "&Background Images", "Background &Sound", nullptr,         nullptr,
    "&Java Applets",      "Java &Script",      "&VB Script"};

// Any value other than on or off shows as the gray state, which ValueOf turns back into
// kOptionUseDefault.
Qt::CheckState StateOf(int32_t value) {
  return value == kOptionOn ? Qt::Checked : value == kOptionOff ? Qt::Unchecked : Qt::PartiallyChecked;
}

int32_t ValueOf(Qt::CheckState state) {
  return state == Qt::Checked ? kOptionOn : state == Qt::Unchecked ? kOptionOff : kOptionUseDefault;
}

}  // namespace

CFilterSiteDlg::CFilterSiteDlg(CFilterSite& site, QWidget* parent) : QDialog(parent), m_site(site) {
  setWindowTitle("Filter from Site");
  setWindowIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  auto* grid = new QGridLayout(this);
  auto* domainLabel = new QLabel("Domain &Name or IP Address:", this);
  m_domain = new QLineEdit(QString::fromStdString(NormaliseDomain(site.m_host)), this);
  domainLabel->setBuddy(m_domain);
  m_import = new QPushButton("&Import from Favorites...", this);
  auto* descriptionLabel = new QLabel("&Description:", this);
  m_description = new QLineEdit(QString::fromStdString(site.m_description), this);
  descriptionLabel->setBuddy(m_description);
  auto* diversions = new QGroupBox("&Diversions", this);
  auto* active = new QGroupBox("Ac&tive Content", this);
  auto* diversionsLayout = new QVBoxLayout(diversions);
  auto* activeLayout = new QVBoxLayout(active);
  for (int option : kEditedOptions) {
    // Options 0 to 5 go into the left group, the higher ones into the right.
    auto* box = new QCheckBox(kBoxTexts[option], option < 6 ? diversions : active);
    // Without this, a box that starts on or off could not be clicked to the gray state.
    box->setTristate(true);
    box->setCheckState(StateOf(site.m_options[option]));
    (option < 6 ? diversionsLayout : activeLayout)->addWidget(box);
    m_boxes[option] = box;
  }
  // The box is hidden but still exists, so accept reads it like the others and an on or off
  // setting survives the edit.
  m_boxes[kOptionAnimations]->hide();
  activeLayout->addStretch(1);
  auto* note =
      new QLabel("Gray check marks represent using the same setting as the setting for all sites.", this);
  note->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
  QPushButton* help = buttons->addButton("&Help", QDialogButtonBox::HelpRole);

  grid->addWidget(domainLabel, 0, 0, 1, 2);
  grid->addWidget(m_domain, 1, 0);
  grid->addWidget(m_import, 1, 1);
  grid->addWidget(descriptionLabel, 2, 0, 1, 2);
  grid->addWidget(m_description, 3, 0, 1, 2);
  grid->addWidget(diversions, 4, 0);
  grid->addWidget(active, 4, 1);
  grid->addWidget(note, 5, 0, 1, 2);
  grid->addWidget(buttons, 0, 2, 6, 1);

  connect(m_import, &QPushButton::clicked, this, [this] { OnImport(); });
  connect(buttons, &QDialogButtonBox::accepted, this, &CFilterSiteDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CFilterSiteDlg::reject);
  connect(help, &QPushButton::clicked, this,
          [] { CTzShellSeams::ShowHelp(orrery_resources::kHelpFilterSites); });
}

// Uses the site dialog's rule, so both dialogs bring an address into the same form.
std::string CFilterSiteDlg::NormaliseDomain(const std::string& domain) {
  return CSiteDlg::NormaliseAddress(domain);
}

// Any colon counts, so "host:80" is taken to hold a port.
bool CFilterSiteDlg::HoldsPort(const std::string& host) {
  return host.find(':') != std::string::npos;
}

QCheckBox* CFilterSiteDlg::OptionBox(int option) const {
  return option >= 0 && option < 11 ? m_boxes[option] : nullptr;
}

void CFilterSiteDlg::OnImport() {
  std::string title;
  std::string url;
  // The pointer turns null if the dialog is destroyed while the import runs; after that no member
  // may be touched. A cancelled import leaves both fields as they were.
  const QPointer<CFilterSiteDlg> self(this);
  const bool chosen = ImportInternetShortcut(&title, &url);
  if (!self || !chosen) return;
  m_domain->setText(QString::fromStdString(NormaliseDomain(url)));
  m_description->setText(QString::fromStdString(title));
}

void CFilterSiteDlg::accept() {
  const std::string domain = NormaliseDomain(m_domain->text().toStdString());
  // Two cases count as blank: nothing but white space typed, and text of which normalising leaves
  // nothing.
  if (m_domain->text().trimmed().isEmpty() || domain.empty()) {
    OpenManagerMessageBox(kAddressBlank, tz::kMbIconExclamation);
    m_domain->setFocus();
    return;
  }
  // The test runs on the normalised host, since that is the text to be stored.
  if (HoldsPort(domain)) {
    OpenManagerMessageBox(kPortInSite, tz::kMbIconExclamation);
    m_domain->setFocus();
    return;
  }
  m_domain->setText(QString::fromStdString(domain));
  // Each failed check has returned by now, so the site is either updated as a whole or not at all.
  m_site.m_host = domain;
  m_site.m_description = m_description->text().toStdString();
  for (int option : kEditedOptions) m_site.m_options[option] = ValueOf(m_boxes[option]->checkState());
  QDialog::accept();
}
