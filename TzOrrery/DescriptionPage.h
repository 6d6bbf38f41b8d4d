#pragma once

class QWidget;

// Lays out a description page's one line of text.
void BuildDescriptionPage(QWidget& page, const char* text);
