/*
 * Fills a page with one word-wrapped label, held at the top by the stretch below.
 */
#include "TzOrrery/pages/form/DescriptionPage.h"

#include <QLabel>
#include <QVBoxLayout>

void BuildDescriptionPage(QWidget& page, const char* text) {
  auto* layout = new QVBoxLayout(&page);
  auto* label = new QLabel(QString::fromUtf8(text), &page);
  label->setWordWrap(true);
  layout->addWidget(label);
  layout->addStretch(1);
}
