#pragma once

#include "TzOrrery/pages/form/FormPagesScope.h"

#include "TzOrrery/pages/form/TzFormView.h"

// The monitor group's page: a line that tells what lies below it.
class CMonitorView : public CTzFormView {
 public:
  // The page's dialog template, which is also its help context.
  static constexpr uint32_t kTemplateId = 165;
  static constexpr char kText[] =
      "Select any of the items below to monitor the Corvantile engine.  Press Shift+F1 for help.";
  CMonitorView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);
};
