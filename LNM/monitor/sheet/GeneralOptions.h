#pragma once

#include "LNM/monitor/sheet/MonitorSheetScope.h"

#include <string>

#include "LNM/monitor/sheet/PropPage.h"

class CLnmMonitorApp;
class QCheckBox;
class QLineEdit;

// The monitor's own settings: the link engine's address and port, and whether the tray
// opens the property sheet rather than the status dialog.
class CGeneralOptions : public CPropPage {
 public:
  static constexpr int kDialogId = 102;
  static constexpr int kAddressId = 1000;
  static constexpr int kPortId = 1001;
  static constexpr int kAdvancedModeId = 1015;
  static constexpr int kAboutId = 1011;

  explicit CGeneralOptions(CLnmMonitorApp& app, QWidget* parent = nullptr);

  // A port outside 1..65535 (or no number) shows the range box.
  bool OnKillActive() override;
  // Takes the address, the port and the mode once they pass OnKillActive.
  bool OnApply() override;

 protected:
  void BuildControls() override;

 private:
  CLnmMonitorApp& m_app;
  QLineEdit* m_address = nullptr;
  QLineEdit* m_port = nullptr;
  QCheckBox* m_advanced = nullptr;
};
