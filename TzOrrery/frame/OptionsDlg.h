#pragma once

#include "TzOrrery/frame/FrameScope.h"

#include "common/pages/PropertySheet.h"

class CGeneralOptions;
class CListPropPage;
class CMainFrame;
class COptionsPage;
class CToolbarPropPage;
class CTzOrreryApp;

// The Options sheet of the manager's own settings: General, Toolbar and List. OK writes
// every page once all pages are valid; the sheet opens again on the page it was left on.
class COptionsDlg : public CPropertySheet {
 public:
  COptionsDlg(CTzOrreryApp& app, CMainFrame& frame, QWidget* parent = nullptr);
  ~COptionsDlg() override;

  QTabWidget* Sheet() const { return Tabs(); }
  CGeneralOptions* General() const { return m_general; }
  CToolbarPropPage* Toolbar() const { return m_toolbar; }
  CListPropPage* List() const { return m_list; }
  // The page the next sheet opens on (for the program's run).
  static int RememberedPage();

  void accept() override;
  void done(int result) override;

 private:
  COptionsPage* Page(int index) const;

  CTzOrreryApp& m_app;
  CGeneralOptions* m_general = nullptr;
  CToolbarPropPage* m_toolbar = nullptr;
  CListPropPage* m_list = nullptr;
};
