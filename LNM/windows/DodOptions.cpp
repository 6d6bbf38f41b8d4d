/*
 * Edits which phone-book entry is dialed, with what credentials, and when the link dials or hangs
 * up by itself. The constructor fills the fields from the app's stored dial values, then the entry
 * list from the dialer. Picking another entry replaces the credentials with that entry's own
 * through CopyEntry, and OnApply hands everything back to the app once the idle time passes its
 * check.
 */
#include "LNM/windows/DodOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "LNM/core/LnmEngineApp.h"
#include "common/dialer/RasDialer.h"

CDodOptions::CDodOptions(CLnmEngineApp& app, QWidget* parent)
    : CLnmPropertyPage(app, kDialogId, "Dial", parent) {
  m_entry = Named(new QComboBox(this), kEntry);
  m_userName = Named(new QLineEdit(this), kUserName);
  m_password = Named(new QLineEdit(this), kPassword);
  m_password->setEchoMode(QLineEdit::Password);
  m_domain = Named(new QLineEdit(this), kDomain);
  m_callbackNumber = Named(new QLineEdit(this), kCallbackNumber);
  m_autoDial = Named(new QCheckBox(QStringLiteral("Au&tomatically Dial"), this), kAutoDial);
  m_idleSeconds = Named(new QLineEdit(this), kIdleSeconds);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&Phone Book Entry to Dial:"), m_entry);
  form->addRow(QStringLiteral("&User Name:"), m_userName);
  form->addRow(QStringLiteral("Pa&ssword:"), m_password);
  form->addRow(QStringLiteral("&Domain:"), m_domain);
  form->addRow(QStringLiteral("&Call Back Number:"), m_callbackNumber);
  form->addRow(QString(), m_autoDial);
  form->addRow(QStringLiteral("&Hangup after idle for:"), m_idleSeconds);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addStretch(1);

  const CLnmDialSettings::Values& values = m_app.DialValues();
  m_userName->setText(QString::fromStdString(values.userId));
  m_password->setText(QString::fromStdString(values.password));
  m_domain->setText(QString::fromStdString(values.domain));
  m_callbackNumber->setText(QString::fromStdString(values.callbackNumber));
  m_autoDial->setChecked(values.autoDial != 0);
  m_idleSeconds->setText(QString::number(values.idleDisconnect));

  const std::shared_ptr<CRasDialer> dialer = m_app.Dialer();
  // The stored values stay readable but nothing can be edited, and no signal gets connected. The
  // disabled m_entry also tells OnKillActive and OnApply later that the page is out of use.
  if (!dialer || !m_app.HasUsableDialer()) {
    for (QWidget* control : findChildren<QWidget*>()) control->setEnabled(false);
    return;
  }
  std::vector<std::string> names;
  dialer->GetEntryNames(names);
  for (const std::string& name : names) m_entry->addItem(QString::fromStdString(name));
  const QString stored = QString::fromStdString(m_app.GetDialEntryName());
  int found = -1;
  // The match is by prefix and ignores case: a stored "off" selects "Office". An empty stored name
  // has to be excluded, since every text starts with the empty string.
  for (int i = 0; i < m_entry->count() && !stored.isEmpty(); ++i) {
    if (m_entry->itemText(i).startsWith(stored, Qt::CaseInsensitive)) {
      found = i;
      break;
    }
  }
  if (found >= 0) {
    m_entry->setCurrentIndex(found);
  } else if (m_entry->count() > 0) {
    // With no match the first entry is taken along with its credentials. The selection now differs
    // from what is stored, so the page counts as modified before the user touches it.
    m_entry->setCurrentIndex(0);
    CopyEntry(m_entry->itemText(0));
    SetModified();
  }
  // activated and textEdited come only from the user, so the setText calls in CopyEntry do not
  // fire them; the handler calls SetModified itself.
  connect(m_entry, &QComboBox::activated, this, [this] {
    CopyEntry(m_entry->currentText());
    SetModified();
  });
  for (QLineEdit* edit : {m_userName, m_password, m_domain, m_callbackNumber, m_idleSeconds})
    connect(edit, &QLineEdit::textEdited, this, [this] { SetModified(); });
  connect(m_autoDial, &QCheckBox::toggled, this, [this] { SetModified(); });
}

void CDodOptions::CopyEntry(const QString& entry) {
  const std::shared_ptr<CRasDialer> dialer = m_app.Dialer();
  if (!dialer) return;
  std::string userName;
  std::string password;
  std::string domain;
  std::string callbackNumber;
  // On failure the fields keep what they showed before, rather than being emptied.
  if (!dialer->GetEntryDialParams(entry.toStdString(), &userName, &password, &domain, &callbackNumber))
    return;
  m_userName->setText(QString::fromStdString(userName));
  m_password->setText(QString::fromStdString(password));
  m_domain->setText(QString::fromStdString(domain));
  m_callbackNumber->setText(QString::fromStdString(callbackNumber));
}

bool CDodOptions::OnKillActive() {
  int idle = 0;
  // A disabled page passes without a check, so a stored idle time outside the range cannot hold
  // the user on it.
  return !m_entry->isEnabled() || CheckRange(m_idleSeconds, 60, 3600, &idle);
}

bool CDodOptions::OnApply() {
  if (!m_entry->isEnabled()) return true;
  // Checked before the first setter, so a refused idle time leaves every value unstored.
  if (!OnKillActive()) return false;
  const int idle = m_idleSeconds->text().trimmed().toInt();
  m_app.SetDialEntryName(m_entry->currentText().toStdString());
  m_app.SetDialUserId(m_userName->text().toStdString());
  m_app.SetDialPassword(m_password->text().toStdString());
  m_app.SetDialDomain(m_domain->text().toStdString());
  m_app.SetDialCallbackNumber(m_callbackNumber->text().toStdString());
  m_app.SetDialSetting(std::string("AutoDial 1") + (m_autoDial->isChecked() ? "1" : "0"));
  // The number is joined directly to the 1 of the prefix: 300 seconds gives "IdleDisconnect 1300".
  m_app.SetDialSetting("IdleDisconnect 1" + std::to_string(idle));
  SetModified(false);
  return true;
}
