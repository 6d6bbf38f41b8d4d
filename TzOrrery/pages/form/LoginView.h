#pragma once

#include "TzOrrery/pages/form/FormPagesScope.h"

#include <QPointer>

#include <cstdint>
#include <string>

#include "TzOrrery/pages/form/TzFormView.h"
#include "common/records/ConfigCodes.h"

class CVerifyPasswordDlg;
class QLineEdit;
class QPushButton;

// The login page: the user ID and password that protect the engine's configuration. The
// engine never sends its stored password, so the password field starts empty (with a note
// when a password is kept); a typed one is checked with CVerifyPasswordDlg against the password
// this session logged in with.
class CLoginView : public CTzFormView {
 public:
  static constexpr int32_t kGetValue = config_code::kReadLoginValue;
  static constexpr int32_t kSetValue = config_code::kWriteLoginValue;
  // Shown in the empty password field while the engine keeps a password for its user ID.
  static constexpr char kPasswordKept[] = "(a password is set)";

  CLoginView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);

  void OnInitialUpdate() override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;

  QLineEdit* UserIdEdit() const { return m_userId; }
  QLineEdit* PasswordEdit() const { return m_password; }
  QPushButton* ApplyButton() const { return m_apply; }

  // What the edits do when they lose the focus (tests call them as the focus change would).
  void OnUserIdLeft();
  // A changed password opens CVerifyPasswordDlg and returns false at once: its OK sends the
  // new password (and, when the main window's close asked for the check, closes it again),
  // its Cancel puts the old text back. True when there is nothing to verify.
  bool OnPasswordLeft();
  // Not while a verification is open: its answer is this page's to take.
  bool MayLeave() override;

 private:
  // The note in the empty field: the engine has a user ID and took this session's password.
  void ShowPasswordKept();

  std::string m_shownUserId;
  std::string m_previousPassword;  // what the field showed or last sent
  std::string m_loginPassword;     // what this session's login now knows the engine by
  QLineEdit* m_userId = nullptr;
  QLineEdit* m_password = nullptr;
  QPushButton* m_apply = nullptr;
  QPointer<CVerifyPasswordDlg> m_verify;  // the verification that is open, if any
  bool m_closeAfterVerify = false;        // the main window's close asked for it
};
