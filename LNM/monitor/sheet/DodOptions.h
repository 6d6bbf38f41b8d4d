#pragma once

#include "LNM/monitor/sheet/MonitorSheetScope.h"

#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LNM/monitor/app/PageLink.h"
#include "LNM/monitor/sheet/PropPage.h"

class CLnmMonitorApp;
class CDodEntry;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

// The Dial page: which phone-book entry the engine dials, with the credentials it dials
// with, and its automatic-dial values. The engine answers in the order the page asks: its
// configured entry, the phone book, then the two values, so the configured entry is known
// when the list arrives. Until every answer is in, the page is drawn disabled and says what
// it waits for; when the engine comes back (a new link) an untouched page asks again. A
// change that cannot be sent (the answers are not in, or its engine went) keeps the sheet
// open with a box, and is never sent to the engine of a later link.
//
// A phone book that the engine cannot read is not an entry gone from it: the page says why
// it lists nothing, stays disabled and unchanged, and so never sends an empty entry that
// would erase the one the engine dials.
//
// The engine never sends a password back: the edit shows it empty, and an empty password
// sent back means "unchanged". The engine tells only whether it holds one (the number get of
// Password) and whether the phone book holds one for each entry; the empty edit says so for
// the entry selected: the configured entry dials with the engine's password, another entry
// applied with an empty edit with the phone book's.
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
  static constexpr int kReason = 1050;  // why the page is drawn disabled
  static constexpr int kWaitTickMs = 250;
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
  // The engine's values are in and its phone book could be read: the controls are enabled.
  bool IsPageEnabled() const { return AllAnswersArrived() && m_phoneBookError.empty(); }
  // Why the engine could not list its phone book; empty while it could.
  const std::string& PhoneBookError() const { return m_phoneBookError; }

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
  // The password edit's note: whether the selected entry dials with a password the engine
  // or its phone book holds.
  void ShowPasswordKept();
  // Asks the engine of the link in effect for everything the page shows, from an empty page.
  void Ask();
  // Enabled once every answer is in and the phone book was read; else disabled with the
  // reason shown.
  void UpdateReadiness();
  void OnWaitTick();
  // The user changed something (the page's own mark for an entry the engine does not hold
  // yet is no change of the user's).
  void OnUserChange();
  // A link made since the page asked that it may take: it asks there, from an empty page.
  bool TakesNewLink() const;

  std::string m_userName;
  std::string m_password;
  std::string m_domain;
  std::string m_callbackNumber;
  bool m_autoDial = true;
  int32_t m_idleSeconds = 60;
  int m_selection = -1;
  bool m_loading = false;
  bool m_entryFound = false;
  bool m_userChanged = false;
  // The engine holds a password for its configured entry.
  bool m_passwordStored = false;
  // The phone-book entries for which the phone book holds a password.
  std::set<std::string> m_phoneBookPasswords;
  std::string m_phoneBookError;
  std::unique_ptr<CDodEntry> m_configured;
  // The phone-book record of each list item, in the list's order.
  std::vector<std::unique_ptr<CDodEntry>> m_entries;
  uint32_t m_answered = 0;
  CPageLink m_link;

  QTimer m_waitTimer;  // while answers are awaited: the link may go or come back
  QLabel* m_reason = nullptr;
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
