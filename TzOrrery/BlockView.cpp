/*
 * Builds a form page whose whole content is one line of description text.
 */
#include "TzOrrery/BlockView.h"

#include "TzOrrery/DescriptionPage.h"

CBlockView::CBlockView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CTzFormView(document, node, kTemplateId, parent) {
  BuildDescriptionPage(*this, kText);
}
