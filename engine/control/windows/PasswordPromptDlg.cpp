/*
 * Asks for a user ID and password and closes with success only after the check callback agrees.
 * The accept override is the gate: OK is wired to it, and a refusal runs the other callback and
 * leaves the dialog open. Cancel bypasses the check and rejects.
 */
#include "engine/control/windows/PasswordPromptDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIcon>
#include <QLineEdit>
#include <QVBoxLayout>

CPasswordPromptDlg::CPasswordPromptDlg(Check check, Refusal onRefused, QWidget* parent)
    : QDialog(parent), m_check(std::move(check)), m_onRefused(std::move(onRefused)) {
  setWindowTitle(QStringLiteral("User ID and Password"));
  setWindowIcon(QIcon(QStringLiteral(":/icons/144.bmp")));
  m_userId = new QLineEdit;
  m_password = new QLineEdit;
  m_password->setEchoMode(QLineEdit::Password);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&User ID:"), m_userId);
  form->addRow(QStringLiteral("&Password:"), m_password);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &CPasswordPromptDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void CPasswordPromptDlg::accept() {
  // An empty check callback counts as a refusal, so the dialog can't be accepted without one.
  if (m_check && m_check(m_userId->text().toStdString(), m_password->text().toStdString())) {
    QDialog::accept();
    return;
  }
  if (m_onRefused) m_onRefused();
}

void CPasswordPromptDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  raise();
  activateWindow();
}
