#pragma once

#include "TzOrrery/dialogs/DialogsScope.h"

#include <functional>
#include <memory>

class CTzMachineItem;
class CTzObject;
class CTzOrreryAppBase;
class QDialog;
class QWidget;

// The edit dialog of a record's kind (site, filter site, scheduled item, ad site) over
// `record`, owned by `parent`; null for a record of another kind. The node's New, a dropped
// URL and a list page's Edit all open their record's dialog through it.
QDialog* CreateRecordDialog(CTzOrreryAppBase& app, CTzObject& record, QWidget* parent);
// Opens `dialog` (modal over its parent) as one of the session's dialogs and returns at once:
// the end of the connection closes it, and it is deleted once closed. `accepted` runs when
// the user answers OK while the session still runs; nothing runs for Cancel or for a dialog
// the session's end closed. What `accepted` holds lives as long as the dialog (a record the
// dialog edits may be kept in it).
void OpenSessionDialog(CTzOrreryAppBase& app, CTzMachineItem& node, QDialog* dialog,
                       std::function<void()> accepted);
// The edit dialog of a node's record (a new one, or one dropped as a URL), over `parent` (the
// main window), opened as above; the dialog keeps the record until it closes, and `accepted`
// gets it, edited, on OK.
void OpenNodeRecordDialog(CTzOrreryAppBase& app, CTzMachineItem& node, std::unique_ptr<CTzObject> record,
                          std::function<void(CTzObject& record)> accepted, QWidget* parent = nullptr);
