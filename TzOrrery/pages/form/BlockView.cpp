/*
 * Builds a page with one fixed text and no values to load or save.
 */
#include "TzOrrery/pages/form/BlockView.h"

#include "TzOrrery/pages/form/DescriptionPage.h"

CBlockView::CBlockView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CTzFormView(document, node, kTemplateId, parent) {
  BuildDescriptionPage(*this, kText);
}
