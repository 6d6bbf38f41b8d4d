#pragma once

#include "TzOrrery/dialogs/DialogsScope.h"

class CTzMachineItem;
class CTzObject;
class CTzOrreryAppBase;
class QDialog;
class QWidget;

// The edit dialog of a record's kind (site, filter site, scheduled item, ad site) over
// `record`, owned by `parent`; null for a record of another kind. The node's New, a dropped
// URL and a list page's Edit all open their record's dialog through it.
QDialog* CreateRecordDialog(CTzOrreryAppBase& app, CTzObject& record, QWidget* parent);
// Runs `dialog` modally as one of the session's dialogs (the end of the connection closes
// it) and deletes it later: true for OK while the session still runs.
bool RunSessionDialog(CTzOrreryAppBase& app, CTzMachineItem& node, QDialog* dialog);
// The edit dialog of a node's record (a new one, or one dropped as a URL), over `parent` (the
// main window): true for OK while the session still runs.
bool RunNodeRecordDialog(CTzOrreryAppBase& app, CTzMachineItem& node, CTzObject& record,
                         QWidget* parent = nullptr);
