#pragma once

#include "LNM/windows/LnmWindowsScope.h"

#include "LNM/windows/LnmPropertyPage.h"

class QCheckBox;
class QComboBox;

// The ICS page: sharing on or off, its taskbar icon, and the adapters for the Internet
// connection and the home network. A new adapter choice applies at once; the two lists never
// take the same adapter (a box says so), and what is stored shows as it is.
class CICSConfiguration : public CLnmPropertyPage {
 public:
  static constexpr int kDialogId = 270;
  static constexpr int kEnable = 1004;
  static constexpr int kShowIcon = 1005;
  static constexpr int kInternet = 1008;
  static constexpr int kHome = 1010;
  static constexpr int kAbout = 1003;

  explicit CICSConfiguration(CLnmEngineApp& app, QWidget* parent = nullptr);

  bool OnApply() override;

 private:
  // Each list without the adapter chosen in the other.
  void Fill();
  // A choice in either list: both lists' choices are stored as shown.
  void Choose();
  // False, after a box, when both lists show the same adapter.
  bool TwoDifferentAdapters();

  QCheckBox* m_enable = nullptr;
  QCheckBox* m_showIcon = nullptr;
  QComboBox* m_internet = nullptr;
  QComboBox* m_home = nullptr;
  bool m_filling = false;
};
