/*
 * Gives the phase that follows from a connection's present phase and an event, and a readable name
 * for each phase. NextPhase stores nothing: the caller must keep the result. Some events set the
 * phase whatever it was, while others act only on the phases they concern and otherwise return the
 * phase they were given, so one that arrives late changes nothing.
 */
#include "engine/proxy/connection/ConnectionPhase.h"

ConnectionPhase NextPhase(ConnectionPhase phase, PhaseEvent event) {
  using P = ConnectionPhase;
  switch (event) {
    case PhaseEvent::kRequestBegun:
      return P::kIdle;
    case PhaseEvent::kLookupStarted:
      return P::kResolving;
    case PhaseEvent::kRelayRouted:
      return P::kRelaying;
    case PhaseEvent::kFetchRouted:
    case PhaseEvent::kFetchAgain:
      return P::kFetching;
    case PhaseEvent::kRevalidationSent:
      return P::kRevalidating;
    case PhaseEvent::kCopyConfirmed:
      // A confirmation counts only while the revalidation is still under way.
      return phase == P::kRevalidating ? P::kIdle : phase;
    case PhaseEvent::kCacheServing:
      return P::kServingCache;
    case PhaseEvent::kCacheAnswerEnded:
      return phase == P::kServingCache ? P::kIdle : phase;
    case PhaseEvent::kJoinedFetch:
      return P::kJoined;
    case PhaseEvent::kSharedLeft:
      return phase == P::kJoined ? P::kIdle : phase;
    case PhaseEvent::kPageAnswered:
      return P::kIdle;
    case PhaseEvent::kServerEnded:
      // Neither kServerDropped nor kBrowserLeft moves a connection out of this phase.
      return P::kServerClosed;
    case PhaseEvent::kKeptAnswerEnded:
      // A connection fetching for others stays in its phase here; kOthersLeft or kServerDropped
      // makes it idle.
      return phase == P::kFetching || phase == P::kRevalidating ? P::kIdle : phase;
    case PhaseEvent::kServerDropped:
      // A fetch made for others ends with its socket too: the connection then leaves the
      // shared fetch, so that those copying it are told.
      return phase == P::kRelaying || phase == P::kFetching || phase == P::kRevalidating ||
                     phase == P::kFetchingForOthers
                 ? P::kIdle
                 : phase;
    case PhaseEvent::kBrowserLeft:
      // A cached answer's pump and a closed server side end on their own turn.
      return phase == P::kServingCache || phase == P::kServerClosed ? phase : P::kIdle;
    case PhaseEvent::kBrowserLeftWhileShared:
      // Not idle, unlike kBrowserLeft: the fetch goes on for those copying it.
      return P::kFetchingForOthers;
    case PhaseEvent::kOthersLeft:
      return phase == P::kFetchingForOthers ? P::kIdle : phase;
  }
  // Reached only by a value that no case handles; the phase is kept. Without a default label,
  // compilers can warn when a new event has no case.
  return phase;
}

const char* PhaseName(ConnectionPhase phase) {
  switch (phase) {
    case ConnectionPhase::kAwaitingRequest:
      return "awaiting request";
    case ConnectionPhase::kIdle:
      return "idle";
    case ConnectionPhase::kResolving:
      return "resolving";
    case ConnectionPhase::kFetching:
      return "fetching";
    case ConnectionPhase::kRevalidating:
      return "revalidating";
    case ConnectionPhase::kRelaying:
      return "relaying";
    case ConnectionPhase::kServingCache:
      return "serving cache";
    case ConnectionPhase::kJoined:
      return "joined";
    case ConnectionPhase::kFetchingForOthers:
      return "fetching for others";
    case ConnectionPhase::kServerClosed:
      return "server closed";
  }
  // Keeps the result a valid string even for a value outside the cases.
  return "?";
}
