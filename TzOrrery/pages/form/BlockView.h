#pragma once

#include "TzOrrery/pages/form/FormPagesScope.h"

#include "TzOrrery/pages/form/TzFormView.h"

// The block group's page: a line that tells what lies below it.
class CBlockView : public CTzFormView {
 public:
  // The page's dialog template, which is also its help context.
  static constexpr uint32_t kTemplateId = 263;
  static constexpr char kText[] =
      "Select any of the items below to configure Tzblock for the Corvantile engine.  Press Shift+F1 for "
      "help.";
  CBlockView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);
};
