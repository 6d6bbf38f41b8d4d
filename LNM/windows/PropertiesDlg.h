#pragma once

#include "LNM/windows/LnmWindowsScope.h"

#include <QTimer>

#include "LNM/windows/LnmPropertyPage.h"
#include "common/pages/PropertySheet.h"

class CLnmEngineApp;

// The engine's own property sheet: the General, ICS, IP Ranges and Dial pages. It opens
// on the page it was closed on and where it last stood on the screen; its icon follows the
// link state. OK and Apply apply every modified page.
class CPropertiesDlg : public CPropertySheet {
 public:
  static constexpr int kTickMs = 100;

  explicit CPropertiesDlg(CLnmEngineApp& app, QWidget* parent = nullptr);

  CLnmPropertyPage* Page(int index) const {
    return static_cast<CLnmPropertyPage*>(CPropertySheet::Page(index));
  }
  // The page the next sheet opens on.
  static int RememberedPage();

  void done(int result) override;
  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void RefreshIcon();

  CLnmEngineApp& m_app;
  QTimer m_timer;
  int m_iconId = 0;
  bool m_closed = false;
  bool m_placed = false;  // put where it stood, once, before it first showed
};
