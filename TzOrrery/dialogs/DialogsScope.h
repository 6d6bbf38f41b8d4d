#pragma once

// The manager's dialogs (the record editors, the connect dialog, their small controls) are for
// its pages and its frame, the program and its tests.
#ifndef TZ_ORRERY_DIALOGS_SCOPE
#error "a manager's own header, included from a target that does not link the manager (its dialogs)"
#endif
