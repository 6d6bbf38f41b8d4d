#pragma once

#include "engine/control/windows/ControlWindowsScope.h"

#include <QDialog>
#include <functional>
#include <string>

class QLineEdit;

// The configuration login, asked before the tray shuts the engine down or switches the
// category check off. OK ends the dialog only when both texts match exactly.
class CPasswordPromptDlg : public QDialog {
 public:
  using Check = std::function<bool(const std::string& userId, const std::string& password)>;
  using Refusal = std::function<void()>;

  // `check` compares with the stored login; `onRefused` tells the user (the dialog stays).
  CPasswordPromptDlg(Check check, Refusal onRefused, QWidget* parent = nullptr);

  QLineEdit* UserIdEdit() const { return m_userId; }
  QLineEdit* PasswordEdit() const { return m_password; }

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* m_userId = nullptr;
  QLineEdit* m_password = nullptr;
  Check m_check;
  Refusal m_onRefused;
};
