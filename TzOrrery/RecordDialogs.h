#pragma once

#include "TzOrrery/OrreryScope.h"

class CTzMachineItem;
class CTzObject;
class CTzOrreryApp;

// The edit dialog of a node's record (a new one, or one dropped as a URL), over the main
// window: true for OK while the session still runs.
bool RunNodeRecordDialog(CTzOrreryApp& app, CTzMachineItem& node, CTzObject& record);
