#pragma once

#include "LNM/windows/LnmWindowsScope.h"

#include "LNM/windows/LnmPropertyPage.h"

class QCheckBox;
class QComboBox;
class QLabel;

// The ICS page: sharing on or off, its taskbar icon, and the adapters for the Internet
// connection and the home network. A new adapter choice applies at once; the two lists never
// take the same adapter (a box says so), and what is stored shows as it is. The Enable box
// shows whether this computer shares now; when sharing set to be on does not run, the page
// says why.
class CICSConfiguration : public CLnmPropertyPage {
 public:
  static constexpr int kDialogId = 270;
  static constexpr int kEnable = 1004;
  static constexpr int kShowIcon = 1005;
  static constexpr int kInternet = 1008;
  static constexpr int kHome = 1010;
  static constexpr int kAbout = 1003;
  static constexpr int kNotShared = 1011;

  explicit CICSConfiguration(CLnmEngineApp& app, QWidget* parent = nullptr);

  bool OnApply() override;

 private:
  // Each list without the adapter chosen in the other.
  void Fill();
  // Whether this computer shares now.
  bool Running() const;
  // Why sharing set to be on does not run, and with `boxes` the two boxes as the machine
  // has them.
  void ShowSharing(bool boxes);
  // A choice in `combo`: both lists' choices are stored as shown.
  void Choose(QComboBox* combo);
  // False, after a box about `combo`, when both lists show the same adapter.
  bool TwoDifferentAdapters(QComboBox* combo);

  QCheckBox* m_enable = nullptr;
  QCheckBox* m_showIcon = nullptr;
  QComboBox* m_internet = nullptr;
  QComboBox* m_home = nullptr;
  QLabel* m_notShared = nullptr;
  bool m_filling = false;
};
