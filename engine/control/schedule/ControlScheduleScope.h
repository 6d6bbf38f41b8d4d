#pragma once

// The engine's schedule (its items, its thread and the list managers edit): for the
// application, which links tzengineschedule.
#ifndef TZ_CONTROL_SCHEDULE_SCOPE
#error "an engine schedule header, included from a target outside the control part's scope (its schedule)"
#endif
