#pragma once

#include "TzOrrery/pages/form/FormPagesScope.h"

class QWidget;

// Lays out a description page's one line of text.
void BuildDescriptionPage(QWidget& page, const char* text);
