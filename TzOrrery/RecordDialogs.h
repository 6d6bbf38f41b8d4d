#pragma once

#include "TzOrrery/OrreryScope.h"

class CTzMachineItem;
class CTzObject;
class CTzOrreryApp;
class QDialog;
class QWidget;

// The edit dialog of a record's kind (site, filter site, scheduled item, ad site) over
// `record`, owned by `parent`; null for a record of another kind. The node's New, a dropped
// URL and a list page's Edit all open their record's dialog through it.
QDialog* CreateRecordDialog(CTzOrreryApp& app, CTzObject& record, QWidget* parent);
// Runs `dialog` modally as one of the session's dialogs (the end of the connection closes
// it) and deletes it later: true for OK while the session still runs.
bool RunSessionDialog(CTzOrreryApp& app, CTzMachineItem& node, QDialog* dialog);
// The edit dialog of a node's record (a new one, or one dropped as a URL), over the main
// window: true for OK while the session still runs.
bool RunNodeRecordDialog(CTzOrreryApp& app, CTzMachineItem& node, CTzObject& record);
