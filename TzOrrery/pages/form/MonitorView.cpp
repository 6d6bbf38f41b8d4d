/*
 * Builds a page whose whole content is the fixed line of text kText.
 */
#include "TzOrrery/pages/form/MonitorView.h"

#include "TzOrrery/pages/form/DescriptionPage.h"

CMonitorView::CMonitorView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CTzFormView(document, node, kTemplateId, parent) {
  BuildDescriptionPage(*this, kText);
}
