/*
 * Makes the user type the old and the new password again and closes with OK when both equal the
 * texts handed to the constructor. A mismatch is reported in a message box, and the dialog stays
 * open with what was typed for another try.
 */
#include "TzOrrery/dialogs/VerifyPasswordDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <utility>

#include "common/client/TzMessageBoxes.h"
#include "platform/core/MessageBox.h"

CVerifyPasswordDlg::CVerifyPasswordDlg(std::string expectedOld, std::string expectedNew, QWidget* parent)
    : QDialog(parent), m_expectedOld(std::move(expectedOld)), m_expectedNew(std::move(expectedNew)) {
  setWindowTitle("Verify Password Change");
  auto* layout = new QVBoxLayout(this);
  auto* text =
      new QLabel("Please verify your password change by re-entering your old and new passwords below.", this);
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* form = new QFormLayout();
  m_old = new QLineEdit(this);
  m_new = new QLineEdit(this);
  m_old->setEchoMode(QLineEdit::Password);
  m_new->setEchoMode(QLineEdit::Password);
  form->addRow("&Old Password:", m_old);
  form->addRow("&Verify New Password:", m_new);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // accept is virtual, so the signal reaches the override below although the base class is named
  // here.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void CVerifyPasswordDlg::accept() {
  const char* wrong = nullptr;
  // The old password is tested first, so two wrong entries give one message, the one about the old
  // password.
  if (m_old->text().toStdString() != m_expectedOld) {
    wrong = kOldWrong;
  } else if (m_new->text().toStdString() != m_expectedNew) {
    wrong = kNewWrong;
  }
  if (wrong == nullptr) {
    QDialog::accept();
    return;
  }
  OpenManagerMessageBox(wrong, tz::kMbIconExclamation);
}
