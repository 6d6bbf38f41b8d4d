#pragma once

#include "TzOrrery/frame/FrameScope.h"

#include "TzOrrery/frame/OptionsPage.h"

class CMainFrame;
class CTzOrreryApp;
class QCheckBox;

// "Toolbar": the toolbar's buttons (through the customize dialog), its flat style and the
// images in the menus.
class CToolbarPropPage : public COptionsPage {
 public:
  static constexpr int kDialogId = 302;
  CToolbarPropPage(CTzOrreryApp& app, CMainFrame& frame, QWidget* parent = nullptr);

  bool OnApply() override;
  void SetDefaults() override;

 private:
  CTzOrreryApp& m_app;
  CMainFrame& m_frame;
  QCheckBox* m_flat = nullptr;
  QCheckBox* m_buttonsInMenu = nullptr;
};
