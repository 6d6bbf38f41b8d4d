#pragma once

#include "LNM/windows/LnmWindowsScope.h"

#include "LNM/windows/LnmPropertyPage.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

// The Dial page: the phone-book entry to dial with its credentials, automatic dialing and
// the idle time. Without a dialer or without the machine's dial-up service every control
// is disabled.
class CDodOptions : public CLnmPropertyPage {
 public:
  static constexpr int kDialogId = 268;
  static constexpr int kEntry = 1334;
  static constexpr int kUserName = 1335;
  static constexpr int kPassword = 1012;
  static constexpr int kDomain = 1337;
  static constexpr int kCallbackNumber = 1343;
  static constexpr int kAutoDial = 1015;
  static constexpr int kIdleSeconds = 1016;

  explicit CDodOptions(CLnmEngineApp& app, QWidget* parent = nullptr);

  // The idle time must lie in 60..3600 (when the page can be used at all).
  bool OnKillActive() override;
  // Stores the entry and its credentials (each passed to the dialer), then the two values.
  bool OnApply() override;

 private:
  // The entry's stored credentials into the fields.
  void CopyEntry(const QString& entry);

  QComboBox* m_entry = nullptr;
  QLineEdit* m_userName = nullptr;
  QLineEdit* m_password = nullptr;
  QLineEdit* m_domain = nullptr;
  QLineEdit* m_callbackNumber = nullptr;
  QCheckBox* m_autoDial = nullptr;
  QLineEdit* m_idleSeconds = nullptr;
};
