#pragma once

// The engine's own lists (IP masks, sites, the category lists) and the record-list view that
// managers edit them through: for the control part's libraries above them and the proxy's
// engine binding, which link tzenginelists.
#ifndef TZ_CONTROL_LISTS_SCOPE
#error "an engine list header, included from a target outside the control part's scope (its lists)"
#endif
