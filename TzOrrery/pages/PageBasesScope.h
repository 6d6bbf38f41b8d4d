#pragma once

// The base of the manager's pages and what every page and the frame share about them (the
// command ids, the dropped addresses) are for the pages, the frame, the program and its tests.
#ifndef TZ_ORRERY_PAGES_SCOPE
#error "a manager's own header, included from a target that does not link the manager (its page base)"
#endif
