#pragma once

#include "LNM/windows/LnmWindowsScope.h"

#include "LNM/windows/LnmPropertyPage.h"

class QLineEdit;
class QTreeWidget;
class QPushButton;

// The IP Ranges page: the address ranges monitors are admitted from. Adds and removals
// are saved at once and not announced to monitors.
class CIpRangesPropPage : public CLnmPropertyPage {
 public:
  static constexpr int kDialogId = 181;
  static constexpr int kList = 1146;
  static constexpr int kLower = 1145;
  static constexpr int kUpper = 1148;
  static constexpr int kAdd = 1070;
  static constexpr int kRemove = 1071;
  static constexpr int kAbout = 1003;

  explicit CIpRangesPropPage(CLnmEngineApp& app, QWidget* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Add();
  void Remove();
  void UpdateButtons();

  QTreeWidget* m_list = nullptr;  // a row per range: lower and upper address
  QLineEdit* m_lower = nullptr;
  QLineEdit* m_upper = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_remove = nullptr;
};
