#pragma once

#include "LNM/windows/LnmWindowsScope.h"

#include <QDialog>

class CLnmSettings;
class QCheckBox;

// The question before the engine shuts down from its menu. Its check box writes
// WarnBeforeClosing at every click, so it holds even when the answer is No.
class CCloseWarningDlg : public QDialog {
 public:
  static constexpr int kDialogId = 142;
  static constexpr int kYesId = 6;
  static constexpr int kNoId = 7;
  static constexpr int kDontWarnId = 1000;

  explicit CCloseWarningDlg(CLnmSettings& settings, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  CLnmSettings& m_settings;
  QCheckBox* m_dontWarn = nullptr;
};
