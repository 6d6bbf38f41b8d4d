#pragma once

#include "LNM/monitor/sheet/MonitorSheetScope.h"

#include "common/pages/PropertyPage.h"

class CTzMessage;

// A page of the monitor's property sheet. Its dialog id is also its help id. The sheet
// builds every page's controls when it is made (BuildControls), so that it can take its
// size once from all of them; when a page is first shown it fills it and sends its
// requests (OnInitDialog), hands it every message of the link engine while the sheet is open, and on
// OK or Apply asks every page that has been shown to apply. Pages reach the engine link only
// through the application, never through a pointer of their own, since the link can be
// replaced while the sheet is open.
class CPropPage : public CPropertyPage {
 public:
  CPropPage(int dialogId, const QString& caption, QWidget* parent = nullptr);

  // Every message of the link engine while the sheet is open, built or not.
  virtual void OnMessage(const CTzMessage& message);
  // Builds the page's controls, once.
  void EnsureBuilt();
  // The page is shown: the first time it is built and initialised (OnInitDialog) first.
  void Activate();
  bool IsInitialized() const { return m_initialized; }

 protected:
  // Makes the controls and their layout; runs once, before anything else of the page.
  virtual void BuildControls() {}
  // Fills the controls and sends the page's requests; runs once, when first shown.
  virtual void OnInitDialog() {}
  // Each time the page becomes the shown one, after OnInitDialog the first time.
  virtual void OnSetActive() {}

 private:
  bool m_built = false;
  bool m_initialized = false;
};
