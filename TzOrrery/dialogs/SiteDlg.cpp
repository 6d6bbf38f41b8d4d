/*
 * Edits a site in one of three forms: approved, don't-cache or, when neither flag is set, banned.
 * The constructor fills the fields and hides the check boxes that the form does not use; from then
 * on a box's hidden state tells the other methods which form is shown. Leaving the name field,
 * importing a shortcut and pressing OK lead to Normalise, which cuts a host address down but
 * leaves patterns alone. The site is held by reference, so it must outlive the dialog.
 */
#include "TzOrrery/dialogs/SiteDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <cctype>

#include "TzOrrery/dialogs/FilterSiteDlg.h"
#include "TzOrrery/dialogs/InternetShortcut.h"
#include "TzOrrery/session/TzShellSeams.h"
#include "common/client/TzMessageBoxes.h"
#include "common/records/Site.h"
#include "platform/core/MessageBox.h"

namespace {
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}
std::string Text(const QLineEdit* edit) {
  return edit->text().toStdString();
}
}  // namespace

CSiteDlg::CSiteDlg(CSite& site, std::string protectedHost, QWidget* parent)
    : QDialog(parent), m_site(site), m_protectedHost(Lower(std::move(protectedHost))) {
  const bool approved = site.m_approved;
  // Approved wins when both flags are set, so exactly one of the three values here is true.
  const bool dontCache = !approved && site.m_dontCache;
  const bool banned = !approved && !dontCache;
  setWindowTitle(approved ? "Approved Site" : dontCache ? "Don't Cache Site" : "Banned Site");
  setWindowIcon(style()->standardIcon(approved    ? QStyle::SP_DialogApplyButton
                                      : dontCache ? QStyle::SP_DriveHDIcon
                                                  : QStyle::SP_MessageBoxCritical));
  auto* grid = new QGridLayout(this);
  m_name = new QLineEdit(QString::fromStdString(site.m_name), this);
  auto* nameLabel = new QLabel("&Name:", this);
  nameLabel->setBuddy(m_name);
  m_exception = new QCheckBox("&Exception URL (enter URL below)", this);
  m_contains = new QCheckBox("&Ban site containing string below", this);
  m_ignoreCase = new QCheckBox("I&gnore Case", this);
  m_import = new QPushButton("&Import from Favorites...", this);
  m_addressLabel = new QLabel(banned     ? "&Address or ban URL containing:"
                              : approved ? "&Address or Exception URL:"
                                         : "&Address or IP Address:",
                              this);
  m_address = new QLineEdit(QString::fromStdString(site.m_address), this);
  m_addressLabel->setBuddy(m_address);
  m_description = new QLineEdit(QString::fromStdString(site.m_description), this);
  auto* descriptionLabel = new QLabel("&Description:", this);
  descriptionLabel->setBuddy(m_description);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical, this);
  QPushButton* help = buttons->addButton("&Help", QDialogButtonBox::HelpRole);

  grid->addWidget(nameLabel, 0, 0);
  grid->addWidget(m_name, 1, 0, 1, 2);
  grid->addWidget(m_exception, 2, 0, 1, 2);
  grid->addWidget(m_contains, 3, 0, 1, 2);
  grid->addWidget(m_ignoreCase, 4, 0);
  grid->addWidget(m_import, 4, 1);
  grid->addWidget(m_addressLabel, 5, 0, 1, 2);
  grid->addWidget(m_address, 6, 0, 1, 2);
  grid->addWidget(descriptionLabel, 7, 0);
  grid->addWidget(m_description, 8, 0, 1, 2);
  grid->addWidget(buttons, 0, 2, 9, 1);
  grid->setColumnMinimumWidth(0, 200);

  // These calls must come before UpdateIgnoreCase and Normalise, which ask isHidden() which form
  // is shown. isVisible() would not do, since it is false for a child until the dialog itself is
  // on screen.
  m_exception->setVisible(approved);
  m_contains->setVisible(banned);
  m_ignoreCase->setVisible(!dontCache);
  m_exception->setChecked(site.m_exceptionUrl);
  m_contains->setChecked(site.m_containsText);
  m_ignoreCase->setChecked(site.m_ignoreCase);
  UpdateIgnoreCase();
  // A stored address is cut to its host as the dialog opens; the check marks must be set by then.
  Normalise();

  m_name->installEventFilter(this);
  connect(m_exception, &QCheckBox::clicked, this, [this] { UpdateIgnoreCase(); });
  connect(m_contains, &QCheckBox::clicked, this, [this] { UpdateIgnoreCase(); });
  connect(m_import, &QPushButton::clicked, this, [this] { OnImport(); });
  connect(buttons, &QDialogButtonBox::accepted, this, &CSiteDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CSiteDlg::reject);
  connect(help, &QPushButton::clicked, this, [] { CTzShellSeams::ShowHelp(136); });
}

std::string CSiteDlg::NormaliseAddress(const std::string& address) {
  std::string text = address;
  const size_t scheme = Lower(text).find("://");
  if (scheme != std::string::npos) text.erase(0, scheme + 3);
  const size_t slash = text.find('/');
  if (slash != std::string::npos) text.resize(slash);
  return text;
}

bool CSiteDlg::NameLooksLikeAddress(const std::string& name) {
  // The search starts at index 1, so ".net" has no dot that counts while "a.b" does; an empty name
  // finds nothing.
  const size_t dot = name.find('.', 1);
  return dot != std::string::npos && name.find(' ') == std::string::npos;
}

// A hidden box counts as unchecked, so a flag the form does not offer cannot turn the address into
// a pattern.
bool CSiteDlg::Normalises() const {
  // Exception URLs and contained texts are patterns, kept as typed.
  const bool exception = !m_exception->isHidden() && m_exception->isChecked();
  const bool contains = !m_contains->isHidden() && m_contains->isChecked();
  return !exception && !contains;
}

void CSiteDlg::Normalise() {
  if (Normalises()) m_address->setText(QString::fromStdString(NormaliseAddress(Text(m_address))));
}

void CSiteDlg::UpdateIgnoreCase() {
  const bool approved = !m_exception->isHidden();
  m_ignoreCase->setEnabled(approved ? m_exception->isChecked() : m_contains->isChecked());
}

void CSiteDlg::OnNameLeft() {
  const std::string name = Text(m_name);
  // A typed address is not overwritten: the name is copied just while the address is empty.
  if (!Text(m_address).empty() || !NameLooksLikeAddress(name)) return;
  m_address->setText(QString::fromStdString(name));
  Normalise();
}

bool CSiteDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_name && event->type() == QEvent::FocusOut) OnNameLeft();
  return QDialog::eventFilter(watched, event);
}

void CSiteDlg::OnImport() {
  std::string title;
  std::string url;
  // The guarded pointer turns null if the dialog is destroyed during the import. It is tested
  // before the fields are touched.
  const QPointer<CSiteDlg> self(this);
  const bool chosen = ImportInternetShortcut(&title, &url);
  if (!self || !chosen) return;
  m_name->setText(QString::fromStdString(title));
  m_address->setText(QString::fromStdString(url));
  Normalise();
}

void CSiteDlg::accept() {
  const std::string typed = Lower(Text(m_address));
  // OK by the Enter key can leave the focus in the name field, so the name is offered as the
  // address here too, before the blank check.
  OnNameLeft();
  if (Text(m_name).empty()) {
    OpenManagerMessageBox(kNameBlank, tz::kMbIconExclamation);
    m_name->setFocus();
    return;
  }
  if (Text(m_address).empty()) {
    OpenManagerMessageBox(kAddressBlank, tz::kMbIconExclamation);
    m_address->setFocus();
    return;
  }
  if (!m_contains->isHidden() && !m_protectedHost.empty() &&
      typed.find(m_protectedHost) != std::string::npos) {
    OpenManagerMessageBox(kCannotBan, tz::kMbIconExclamation);
    return;
  }
  // A host is matched on every port, so one stored with its port would never match. Patterns
  // and contained texts are looked for in whole URLs, where a port may well stand.
  if (Normalises() && CFilterSiteDlg::HoldsPort(NormaliseAddress(Text(m_address)))) {
    OpenManagerMessageBox(CFilterSiteDlg::kPortInSite, tz::kMbIconExclamation);
    m_address->setFocus();
    return;
  }
  Normalise();
  // Nothing refuses past this point, so the site is not left half changed.
  m_site.m_name = Text(m_name);
  m_site.m_description = Text(m_description);
  m_site.m_address = Text(m_address);
  // A box that the form hides leaves its flag in the site as it was; a don't-cache site keeps all
  // three.
  if (!m_exception->isHidden()) m_site.m_exceptionUrl = m_exception->isChecked();
  if (!m_ignoreCase->isHidden()) m_site.m_ignoreCase = m_ignoreCase->isChecked();
  if (!m_contains->isHidden()) m_site.m_containsText = m_contains->isChecked();
  QDialog::accept();
}
