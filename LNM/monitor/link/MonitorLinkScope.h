#pragma once

// The monitor's connection to the link engine. Only the monitor's application holds it
// (tzmonitorapp links it PRIVATE): the sheet's pages and the status dialog reach the engine
// through the application and its page link, never through the socket.
#ifndef TZ_MONITOR_LINK_SCOPE
#error "a link monitor's own header, included from a target that does not link the monitor (its engine link)"
#endif
