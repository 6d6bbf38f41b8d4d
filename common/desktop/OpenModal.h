#pragma once

#include "common/desktop/DesktopScope.h"

class QDialog;

// Opens `dialog` modally without a loop of its own, so that its caller returns at once and
// answers come through the dialog's `finished`: over its parent window, or over the whole
// program when it has none, as a dialog that waited for its answer held it. The dialog is
// deleted once it closes.
void OpenModal(QDialog& dialog);
