#pragma once

#include "LNM/monitor/MonitorScope.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LNM/monitor/PageLink.h"
#include "LNM/monitor/PropPage.h"

class CLnmMonitorApp;
class CDodEntry;
class QCheckBox;
class QComboBox;
class QLineEdit;

// The Dial page: which phone-book entry the engine dials, with the credentials it dials
// with, and its automatic-dial values. The engine answers in the order the page asks: its
// configured entry, the phone book, then the two values, so the configured entry is known
// when the list arrives. Apply sends only once every answer is in (before, the entry name
// would be empty), and only when something was changed.
//
// The engine never sends a stored password back: the edit shows it empty, and an empty
// password sent back means "unchanged". The engine tells only whether it holds one (the
// number get of Password); while the configured entry is selected the empty edit then says
// so. Another entry, applied with an empty edit, takes that entry's own dial parameters.
class CDodOptions : public CPropPage {
 public:
  static constexpr int kDialogId = 268;
  static constexpr int kEntryList = 1334;
  static constexpr int kUserName = 1335;
  static constexpr int kPassword = 1012;
  static constexpr int kDomain = 1337;
  static constexpr int kCallbackNumber = 1343;
  static constexpr int kAutoDial = 1015;
  static constexpr int kIdleSeconds = 1016;
  static constexpr int kAbout = 1011;
  // What the empty password edit shows while the engine holds a password for the entry.
  static constexpr char kPasswordKept[] = "(a password is set)";

  explicit CDodOptions(CLnmMonitorApp& app, QWidget* parent = nullptr);
  ~CDodOptions() override;

  void OnMessage(const CTzMessage& message) override;
  // Takes the controls' values into the page's fields; false, with a box, when the idle time
  // is not a number.
  bool OnKillActive() override;
  // Sends the values once they pass OnKillActive; false when they do not.
  bool OnApply() override;

  // The configured entry, the automatic-dial value and the idle value have arrived.
  bool AllAnswersArrived() const { return m_answered == kAllAnswers; }
  bool IsPageEnabled() const { return m_enabled; }

 protected:
  void BuildControls() override;
  void OnInitDialog() override;

 private:
  CLnmMonitorApp& m_app;
  static constexpr uint32_t kEntryAnswer = 1;
  static constexpr uint32_t kAutoDialAnswer = 2;
  static constexpr uint32_t kIdleAnswer = 4;
  static constexpr uint32_t kAllAnswers = 7;

  bool UpdateData(bool save);
  void OnSelectionChange();
  void FillFrom(const CDodEntry& entry);
  // The password edit's note: whether the engine holds a password for the selected entry.
  void ShowPasswordKept();

  std::string m_userName;
  std::string m_password;
  std::string m_domain;
  std::string m_callbackNumber;
  bool m_autoDial = true;
  int32_t m_idleSeconds = 60;
  int m_selection = -1;
  bool m_loading = false;
  bool m_enabled = true;
  bool m_entryFound = false;
  // The engine holds a password for its configured entry.
  bool m_passwordStored = false;
  std::unique_ptr<CDodEntry> m_configured;
  // The phone-book record of each list item, in the list's order.
  std::vector<std::unique_ptr<CDodEntry>> m_entries;
  uint32_t m_answered = 0;
  CPageLink m_link;

  // Every control of the page with its label, enabled or disabled together.
  std::vector<QWidget*> m_controls;
  QComboBox* m_list = nullptr;
  QLineEdit* m_userEdit = nullptr;
  QLineEdit* m_passwordEdit = nullptr;
  QLineEdit* m_domainEdit = nullptr;
  QLineEdit* m_callbackEdit = nullptr;
  QCheckBox* m_autoDialBox = nullptr;
  QLineEdit* m_idleEdit = nullptr;
};
