#pragma once

#include "TzOrrery/frame/FrameScope.h"

#include <cstdint>

#include "common/pages/PropertyPage.h"

// One page of the Options sheet: it reads its settings when made, sets its fields to their
// defaults on request, checks them (OnKillActive) and writes them (OnApply) when the sheet ends
// with OK.
class COptionsPage : public CPropertyPage {
 public:
  // Help for a page is its template's resource help id.
  static constexpr uint32_t kHelpBase = 0x20000;

  using CPropertyPage::CPropertyPage;
  virtual void SetDefaults() = 0;
  uint32_t GetHelpId() const override { return kHelpBase + static_cast<uint32_t>(DialogId()); }
};
