/*
 * Declares the options page for the list style, one integer of option bits. The constants are its
 * stored form, so changing one would misread settings saved before.
 */
#pragma once

#include "TzOrrery/frame/FrameScope.h"

#include "TzOrrery/frame/OptionsPage.h"

class CTzOrreryApp;
class QCheckBox;
class QRadioButton;

// "List": the extended style bits of every list page (View "List").
class CListPropPage : public COptionsPage {
 public:
  static constexpr int kDialogId = 303;
  static constexpr int32_t kGridLines = 0x01;
  static constexpr int32_t kTrackSelect = 0x08;
  static constexpr int32_t kHeaderDragDrop = 0x10;
  static constexpr int32_t kFullRowSelect = 0x20;
  static constexpr int32_t kOneClickActivate = 0x40;
  static constexpr int32_t kTwoClickActivate = 0x80;
  // 0x10 | 0x20 = 0x30; having no activation bit, it selects Standard.
  static constexpr int32_t kDefaultStyle = kHeaderDragDrop | kFullRowSelect;

  explicit CListPropPage(CTzOrreryApp& app, QWidget* parent = nullptr);

  bool OnApply() override;
  void SetDefaults() override;
  // The value the fields stand for.
  int32_t GetStyle() const;

 private:
  // GetStyle is the inverse for the bits defined here, except that both activation bits together
  // read back as two-click alone.
  void SetStyle(int32_t style);

  CTzOrreryApp& m_app;
  QCheckBox* m_gridLines = nullptr;
  QCheckBox* m_trackSelect = nullptr;
  QCheckBox* m_headerDragDrop = nullptr;
  QCheckBox* m_fullRowSelect = nullptr;
  QRadioButton* m_standard = nullptr;
  QRadioButton* m_oneClick = nullptr;
  QRadioButton* m_twoClick = nullptr;
};
