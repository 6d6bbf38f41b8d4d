/*
 * Edits one site's advertisement record: its host, description, two flags and the list of URL
 * pieces that mark an advertisement. The constructor fills the fields from the record, and accept
 * writes them back once the host passes its check, so Cancel changes nothing. CAdStringsEditor
 * works the list and its buttons, while the dialog only forwards signals to it. Whatever enters
 * the host field, from the record, an import or typing, goes through NormalizeHost, which keeps
 * the bare host and moves a path to the new-string field.
 */
#include "TzOrrery/dialogs/AdSiteDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "TzOrrery/dialogs/AdStringsEditor.h"
#include "TzOrrery/dialogs/FilterSiteDlg.h"
#include "TzOrrery/dialogs/InternetShortcut.h"
#include "TzOrrery/dialogs/LinkLabel.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzShellSeams.h"
#include "common/client/TzMessageBoxes.h"
#include "engine/proxy/records/AdSite.h"
#include "platform/core/MessageBox.h"

CAdSiteDlg::CAdSiteDlg(CAdSite& site, const std::string& reportAddress, QWidget* parent)
    : QDialog(parent), m_site(site) {
  setWindowTitle("Advertisement URLs");
  setWindowIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
  auto* grid = new QGridLayout(this);
  auto* hostLabel = new QLabel("Domain &Name or IP Address:", this);
  m_host = new QLineEdit(QString::fromStdString(site.m_host), this);
  hostLabel->setBuddy(m_host);
  m_import = new QPushButton("&Import from Favorites...", this);
  auto* descriptionLabel = new QLabel("&Description:", this);
  m_description = new QLineEdit(QString::fromStdString(site.m_description), this);
  descriptionLabel->setBuddy(m_description);
  m_subHttp = new QCheckBox("&Sub HTTP", this);
  m_subHttp->setChecked(site.m_subHttp);
  m_skipGlobals = new QCheckBox("Skip &Globals", this);
  m_skipGlobals->setChecked(site.m_skipGlobals);

  auto* group = new QGroupBox("&URLs Containing these are Advertisements", this);
  auto* groupLayout = new QGridLayout(group);
  m_list = new QListWidget(group);
  m_newString = new QLineEdit(group);
  m_add = new QPushButton("&Add", group);
  m_remove = new QPushButton("&Remove", group);
  groupLayout->addWidget(m_list, 0, 0, 1, 2);
  groupLayout->addWidget(m_newString, 1, 0);
  auto* groupButtons = new QHBoxLayout();
  groupButtons->addWidget(m_add);
  groupButtons->addWidget(m_remove);
  groupLayout->addLayout(groupButtons, 1, 1);
  // The editor works on these four widgets, so they have to exist before it is made.
  m_strings = std::make_unique<CAdStringsEditor>(m_list, m_newString, m_add, m_remove);

  auto* reportText = new QLabel("Send URLs containing unfiltered ads to", this);
  m_report = new CLinkLabel(reportAddress, "mailto:" + reportAddress, this);
  auto* reportEnd = new QLabel("and we'll add the URL to the list.", this);
  auto* report = new QHBoxLayout();
  report->addWidget(reportText);
  report->addWidget(m_report);
  report->addWidget(reportEnd);
  report->addStretch(1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
  m_ok = buttons->button(QDialogButtonBox::Ok);
  QPushButton* help = buttons->addButton("&Help", QDialogButtonBox::HelpRole);

  grid->addWidget(hostLabel, 0, 0, 1, 2);
  grid->addWidget(m_host, 1, 0);
  grid->addWidget(m_import, 1, 1);
  grid->addWidget(descriptionLabel, 2, 0, 1, 2);
  grid->addWidget(m_description, 3, 0, 1, 2);
  grid->addWidget(m_subHttp, 4, 0);
  grid->addWidget(m_skipGlobals, 4, 1);
  grid->addWidget(group, 5, 0, 1, 2);
  grid->addLayout(report, 6, 0, 1, 2);
  // The button column spans all seven rows beside the fields.
  grid->addWidget(buttons, 0, 2, 7, 1);

  // The list is filled and the host normalized before the signals are connected, so the buttons'
  // state is set by the explicit UpdateButtons call that follows.
  for (const std::string& text : site.m_urlSubstrings) m_strings->Append(text);
  NormalizeHost();
  m_strings->UpdateButtons();

  connect(m_add, &QPushButton::clicked, this, [this] { m_strings->Add(); });
  connect(m_remove, &QPushButton::clicked, this, [this] { m_strings->Remove(); });
  connect(m_newString, &QLineEdit::textChanged, this, [this] { m_strings->UpdateButtons(); });
  connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { m_strings->UpdateButtons(); });
  connect(m_import, &QPushButton::clicked, this, [this] { OnImport(); });
  // While the new string has the focus, Enter adds it instead of ending the dialog; in
  // every other field Enter is OK.
  m_newString->installEventFilter(this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CAdSiteDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CAdSiteDlg::reject);
  connect(help, &QPushButton::clicked, this, [] { CTzShellSeams::ShowHelp(orrery_resources::kHelpAdSites); });
}

// Defined here, where CAdStringsEditor is a complete type that the owning pointer can delete.
CAdSiteDlg::~CAdSiteDlg() = default;

// The focus events are only watched and still passed on, so the field handles them as usual.
bool CAdSiteDlg::eventFilter(QObject* watched, QEvent* event) {
  // Making a button the default also makes it the one the dialog falls back to whenever
  // another button lets go of the focus, so OK is made the default again on leaving:
  // clearing Add's flag alone would leave Add to come back, or no default at all.
  if (watched == m_newString && event->type() == QEvent::FocusIn) m_add->setDefault(true);
  if (watched == m_newString && event->type() == QEvent::FocusOut) m_ok->setDefault(true);
  return QDialog::eventFilter(watched, event);
}

bool CAdSiteDlg::NormalizeHost(std::string* host, std::string* newString) {
  bool changed = false;
  // The scheme has to go first, or the slash search would stop inside "://" and leave only "ftp:"
  // as the host.
  if (const size_t scheme = host->find("://"); scheme != std::string::npos) {
    host->erase(0, scheme + 3);
    changed = true;
  }
  if (const size_t slash = host->find('/'); slash != std::string::npos) {
    *newString = host->substr(slash);
    host->erase(slash);
    changed = true;
  }
  return changed;
}

// The fields are set only when something changed, so a host that is already bare keeps its cursor
// and undo history. A path found in the host replaces whatever was typed as the new string.
void CAdSiteDlg::NormalizeHost() {
  std::string host = m_host->text().toStdString();
  std::string newString = m_newString->text().toStdString();
  if (!NormalizeHost(&host, &newString)) return;
  m_host->setText(QString::fromStdString(host));
  m_newString->setText(QString::fromStdString(newString));
}

void CAdSiteDlg::OnImport() {
  std::string title;
  std::string url;
  // The dialog may be deleted while the import is running. The guarded pointer is then null, and
  // it is checked before any member is touched.
  const QPointer<CAdSiteDlg> self(this);
  const bool chosen = ImportInternetShortcut(&title, &url);
  if (!self || !chosen) return;
  // The full URL goes into the host field first, and NormalizeHost then cuts it down to the host.
  m_host->setText(QString::fromStdString(url));
  m_description->setText(QString::fromStdString(title));
  NormalizeHost();
}

void CAdSiteDlg::accept() {
  // Read before NormalizeHost runs, so a path that it moves to the new-string field at this point
  // is not among the saved strings.
  const std::vector<std::string> strings = m_strings->Strings();
  NormalizeHost();
  // The check comes after normalizing, so the colon of a scheme is already gone. On a port the
  // dialog stays open with the focus on the host, and nothing has been written to the record.
  if (CFilterSiteDlg::HoldsPort(m_host->text().toStdString())) {
    OpenManagerMessageBox(CFilterSiteDlg::kPortInSite, tz::kMbIconExclamation);
    m_host->setFocus();
    return;
  }
  // The record is written only from here on, after the last check that can refuse, so it never
  // holds half of an edit.
  m_site.SetStrings(strings);
  m_site.m_host = m_host->text().toStdString();
  m_site.m_description = m_description->text().toStdString();
  m_site.m_subHttp = m_subHttp->isChecked();
  m_site.m_skipGlobals = m_skipGlobals->isChecked();
  QDialog::accept();
}
