#include "LNM/monitor/SheetPages.h"

#include "LNM/monitor/PropPage.h"

// Plain pages with their dialog ids and captions until the real ones are in place.

CPropPage* MakeTestPage(QWidget* parent) {
  return new CPropPage(1052, QStringLiteral("Test"), parent);
}

CPropPage* MakeServerPage(QWidget* parent) {
  return new CPropPage(1051, QStringLiteral("Server"), parent);
}

CPropPage* MakeIpRangesPage(QWidget* parent) {
  return new CPropPage(181, QStringLiteral("IP Ranges"), parent);
}

CPropPage* MakeDialPage(QWidget* parent) {
  return new CPropPage(268, QStringLiteral("Dial"), parent);
}
