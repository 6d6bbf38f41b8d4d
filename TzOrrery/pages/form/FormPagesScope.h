#pragma once

// The manager's form pages are for its frame, the program and its tests.
#ifndef TZ_ORRERY_FORM_PAGES_SCOPE
#error "a manager's own header, included from a target that does not link the manager (its form pages)"
#endif
