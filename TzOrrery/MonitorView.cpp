#include "TzOrrery/MonitorView.h"

#include "TzOrrery/DescriptionPage.h"

CMonitorView::CMonitorView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CTzFormView(document, node, 165, parent) {
  BuildDescriptionPage(*this, kText);
}
