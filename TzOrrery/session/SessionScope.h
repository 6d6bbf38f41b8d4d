#pragma once

// The manager's session core (its settings, the engine session, the document and its hints, the
// tree's nodes) is for the manager's libraries, the TzManager program and its tests: the link
// monitor shares only the client end of the message layer (common/client).
#ifndef TZ_ORRERY_SESSION_SCOPE
#error "a manager's own header, included from a target that does not link the manager (its session core)"
#endif
