/*
 * Fills a form page with its single line of text at construction.
 */
#include "TzOrrery/MonitorView.h"

#include "TzOrrery/DescriptionPage.h"

CMonitorView::CMonitorView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CTzFormView(document, node, kTemplateId, parent) {
  BuildDescriptionPage(*this, kText);
}
