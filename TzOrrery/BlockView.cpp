#include "TzOrrery/BlockView.h"

#include "TzOrrery/DescriptionPage.h"

CBlockView::CBlockView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CTzFormView(document, node, 263, parent) {
  BuildDescriptionPage(*this, kText);
}
