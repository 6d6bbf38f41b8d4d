#pragma once

#include "LNM/windows/LnmWindowsScope.h"

#include <QTimer>
#include <string>

#include "LNM/windows/LnmPropertyPage.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The General page: where the engine listens, closing and hang-up behaviour, the six
// rights of remote monitors, and the link's state with Connect and Disconnect.
class CGeneralOptions : public CLnmPropertyPage {
 public:
  static constexpr int kDialogId = 269;
  static constexpr int kAddress = 1013;
  static constexpr int kPort = 1001;
  static constexpr int kWarnBeforeClosing = 1000;
  static constexpr int kHangUpOnExit = 1002;
  static constexpr int kAllowConfigDialer = 1011;
  static constexpr int kAllowConfigIcs = 1012;
  static constexpr int kAllowRemoteConfig = 1016;
  static constexpr int kAllowLanTest = 1020;
  static constexpr int kAllowAdvanced = 1026;
  static constexpr int kAllowRemoteDisconnect = 1021;
  static constexpr int kStatusText = 1006;
  static constexpr int kStateIcon = 1007;
  static constexpr int kErrorText = 1008;
  static constexpr int kConnect = 1004;
  static constexpr int kDisconnect = 1005;
  static constexpr int kAbout = 1003;
  static constexpr int kTickMs = 100;
  // The lines the state's text and the dialer's error have, whatever they say.
  static constexpr int kStatusLines = 2;
  static constexpr int kErrorLines = 3;
  // The dialing animation, one frame per tick.
  static constexpr int kDialingFrames[20] = {100, 101, 102, 103, 111, 112, 113, 114, 115, 116,
                                             117, 116, 115, 114, 113, 112, 111, 103, 102, 101};

  explicit CGeneralOptions(CLnmEngineApp& app, QWidget* parent = nullptr);

  // The port must lie in 1..65535.
  bool OnKillActive() override;
  // Stores the port, the behaviour and the six permissions through their setters (so the
  // permission notices go out), then the address.
  bool OnApply() override;
  // The tick: status text, state icon, buttons and the dialer's last error.
  void OnTick();
  int ShownIconId() const { return m_shownIcon; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // `text` in the label's `lines` at its width, its end cut when it is longer.
  static void ShowFitted(QLabel* label, const std::string& text, int lines);

  QComboBox* m_address = nullptr;
  QLineEdit* m_port = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_icon = nullptr;
  QLabel* m_error = nullptr;
  QPushButton* m_connect = nullptr;
  QPushButton* m_disconnect = nullptr;
  QTimer m_timer;
  int m_shownIcon = 0;
  int m_frame = 0;
  std::string m_statusText;
  std::string m_errorText;
};
