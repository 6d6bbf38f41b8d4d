#pragma once

#include "TzOrrery/OrreryScope.h"

#include "TzOrrery/TzFormView.h"

// The monitor group's page: a line that tells what lies below it.
class CMonitorView : public CTzFormView {
 public:
  static constexpr char kText[] =
      "Select any of the items below to monitor the Corvantile engine.  Press Shift+F1 for help.";
  CMonitorView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);
};
