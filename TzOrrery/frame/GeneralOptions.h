/*
 * Declares the options page for start-up, recent-list size and title-bar settings, with the limits
 * that its size check uses. Edits stay in the controls until OnApply.
 */
#pragma once

#include "TzOrrery/frame/FrameScope.h"

#include "TzOrrery/frame/OptionsPage.h"

class CTzOrreryApp;
class QCheckBox;
class QComboBox;
class QLineEdit;

// "General": how the manager starts, the recent-engine list's size, tooltips and the caption.
class CGeneralOptions : public COptionsPage {
 public:
  static constexpr int kDialogId = 301;
  static constexpr int32_t kMinMruSize = 1;
  static constexpr int32_t kMaxMruSize = 16;
  static constexpr char kShadedTitleTip[] =
      "The window manager draws the title bar on this system, so the shaded title cannot be shown.";

  explicit CGeneralOptions(CTzOrreryApp& app, QWidget* parent = nullptr);

  // Returns false, after a message, while the list size is not an integer in range.
  bool OnKillActive() override;
  bool OnApply() override;
  void SetDefaults() override;

  QLineEdit* MruSizeEdit() const { return m_mruSize; }
  QCheckBox* TooltipsBox() const { return m_tooltips; }
  QCheckBox* ShadedTitleBox() const { return m_shadedTitle; }

 private:
  // Held by reference: the application must outlive the page.
  CTzOrreryApp& m_app;
  QComboBox* m_whenStarting = nullptr;
  QLineEdit* m_mruSize = nullptr;
  QCheckBox* m_tooltips = nullptr;
  QCheckBox* m_shadedTitle = nullptr;
  QCheckBox* m_nameFirst = nullptr;
};
