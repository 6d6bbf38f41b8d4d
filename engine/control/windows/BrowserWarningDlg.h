#pragma once

#include "engine/control/windows/ControlWindowsScope.h"

#include <QDialog>
#include <functional>

class QCheckBox;

// Asked before the tray's shut-down: without the engine the browsers lose the Internet.
// "Don't warn me again" is stored at every click of the box, whichever button ends the
// dialog.
class CBrowserWarningDlg : public QDialog {
 public:
  // `warnOnExit` is the stored setting; `storeWarnOnExit` keeps a changed one.
  CBrowserWarningDlg(bool warnOnExit, std::function<void(bool warnOnExit)> storeWarnOnExit,
                     QWidget* parent = nullptr);

  QCheckBox* DontWarnBox() const { return m_dontWarn; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QCheckBox* m_dontWarn = nullptr;
  std::function<void(bool)> m_storeWarnOnExit;
};
