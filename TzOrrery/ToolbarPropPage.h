#pragma once

#include "TzOrrery/OrreryScope.h"

#include "TzOrrery/OptionsPage.h"

class CMainFrame;
class CTzOrreryApp;
class QCheckBox;

// "Toolbar": the toolbar's buttons (through the customize dialog), its flat style and the
// images in the menus.
class CToolbarPropPage : public COptionsPage {
 public:
  CToolbarPropPage(CTzOrreryApp& app, CMainFrame& frame, QWidget* parent = nullptr);

  void Write() override;
  void SetDefaults() override;
  uint32_t GetHelpId() const override { return 0x20000 + 302; }

  QCheckBox* FlatBox() const { return m_flat; }
  QCheckBox* ButtonsInMenuBox() const { return m_buttonsInMenu; }

 private:
  CTzOrreryApp& m_app;
  CMainFrame& m_frame;
  QCheckBox* m_flat = nullptr;
  QCheckBox* m_buttonsInMenu = nullptr;
};
