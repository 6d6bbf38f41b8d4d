#pragma once

// The manager's list pages are for its frame, the program and its tests.
#ifndef TZ_ORRERY_LIST_PAGES_SCOPE
#error "a manager's own header, included from a target that does not link the manager (its list pages)"
#endif
