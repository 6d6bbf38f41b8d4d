#pragma once

#include "TzOrrery/OrreryScope.h"

class QWidget;

// Lays out a description page's one line of text.
void BuildDescriptionPage(QWidget& page, const char* text);
