#pragma once

#include "TzOrrery/dialogs/DialogsScope.h"

#include <QDialog>

#include <string>

class QLineEdit;

// Asks for the old password and the new one again before the login password changes.
class CVerifyPasswordDlg : public QDialog {
 public:
  static constexpr uint32_t kHelpId = 180;
  static constexpr char kOldWrong[] =
      "The old password you entered does not match\nthe original password.  Please try again.";
  static constexpr char kNewWrong[] = "The new password is not correct.\nPlease try again.";

  CVerifyPasswordDlg(std::string expectedOld, std::string expectedNew, QWidget* parent = nullptr);

  QLineEdit* OldEdit() const { return m_old; }
  QLineEdit* NewEdit() const { return m_new; }

  // Closes with OK only when both typed texts are the expected ones.
  void accept() override;

 private:
  std::string m_expectedOld;
  std::string m_expectedNew;
  QLineEdit* m_old = nullptr;
  QLineEdit* m_new = nullptr;
};
