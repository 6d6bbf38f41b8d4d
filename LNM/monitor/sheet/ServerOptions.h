#pragma once

#include "LNM/monitor/sheet/MonitorSheetScope.h"

#include <QString>
#include <QTimer>

#include <cstdint>
#include <string>

#include "LNM/monitor/app/PageLink.h"
#include "LNM/monitor/sheet/PropPage.h"

class CLnmMonitorApp;
class QCheckBox;
class QLabel;
class QLineEdit;

// The Server page: the engine's listening address and port, its hang-up and warning
// behaviour and the rights it grants to monitors on other machines. The values are asked for
// when the page is built and sent back, all ten, on apply, but only once every answer has
// arrived: sending earlier would overwrite the engine's values with the page's defaults. Until
// then the page is drawn disabled and says what it waits for; when the engine comes back
// (a new link) it asks again. A change that cannot be sent (its engine went) keeps the sheet
// open with a box, never sent to the engine of a later link.
class CServerOptions : public CPropPage {
 public:
  static constexpr int kDialogId = 1051;
  static constexpr int kIpAddr = 1017;
  static constexpr int kPort = 1001;
  static constexpr int kWarnBeforeClosing = 1002;
  static constexpr int kHangUpOnExit = 1003;
  static constexpr int kAllowConfigDialer = 1012;
  static constexpr int kAllowConfigIcs = 1013;
  static constexpr int kAllowRemoteConfig = 1016;
  static constexpr int kAllowLanTest = 1020;
  static constexpr int kAllowAdvanced = 1026;
  static constexpr int kAllowRemoteDisconnect = 1036;
  static constexpr int kAbout = 1011;
  static constexpr int kValueCount = 10;
  static constexpr int kReason = 1050;  // why the page is drawn disabled
  static constexpr int kWaitTickMs = 250;

  explicit CServerOptions(CLnmMonitorApp& app, QWidget* parent = nullptr);

  void OnMessage(const CTzMessage& message) override;
  // Takes the controls' values into the page's fields; false, with a box, when the port is
  // not a number from 1 to 65535.
  bool OnKillActive() override;
  // Sends the values once they pass OnKillActive; false when they do not.
  bool OnApply() override;

  bool AllAnswersArrived() const { return m_answered == (1u << kValueCount) - 1; }

  // The page's values as last exchanged with the controls.
  const std::string& IpAddr() const { return m_ipAddr; }
  uint32_t Port() const { return m_port; }

 protected:
  void BuildControls() override;
  void OnInitDialog() override;

 private:
  CLnmMonitorApp& m_app;
  // Fields to controls, or (when `save`) controls to fields; false when a control's value is
  // refused (its box shown). Only the user's own edits and clicks mark the page modified.
  bool UpdateData(bool save);
  void ApplyDependencyRule();
  // Asks the engine of the link in effect for every value.
  void Ask();
  // Enabled once every answer is in; else disabled with the reason shown.
  void UpdateReadiness();
  void OnWaitTick();
  QCheckBox* Box(int valueIndex) const;

  std::string m_ipAddr = "127.0.0.1";
  uint32_t m_port = 962;
  // By value index (1 to 9 of the value table; 0 and 1 are the address and the port).
  int32_t m_flags[kValueCount] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  uint32_t m_answered = 0;  // a bit per value index
  CPageLink m_link;

  QTimer m_waitTimer;  // while answers are awaited: the link may go or come back
  QLabel* m_reason = nullptr;
  QLineEdit* m_ipAddrEdit = nullptr;
  QLineEdit* m_portEdit = nullptr;
};
