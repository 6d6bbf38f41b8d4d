#pragma once

#include "engine/proxy/connection/ProxyConnectionScope.h"

#include <cstdint>

// Where a browser connection's current request stands on its server side. One value at a time:
// what a connection does with an event (bytes from the browser, the server's close, a shared
// fetch's notice, the browser leaving) follows from it.
enum class ConnectionPhase : int32_t {
  kAwaitingRequest,    // nothing asked yet: the browser side is not finished before it spoke
  kIdle,               // no request at work (answered with a page or a 304, or ended)
  kResolving,          // the names the target decision needs are looked up off the thread
  kFetching,           // forwarded: the response comes from a server for this browser
  kRevalidating,       // forwarded with the engine's own If-Modified-Since for a cached copy
  kRelaying,           // bytes pass raw both ways: a tunnel, or a request body and its answer
  kServingCache,       // a cached copy is on its way to the browser
  kJoined,             // copies the chunks of another connection's fetch of the same URL
  kFetchingForOthers,  // the browser left; the owned fetch goes on for the browsers sharing it
  kServerClosed,       // the server ended its answer
};

// What happens to a connection that moves its phase.
enum class PhaseEvent : int32_t {
  kRequestBegun,            // a new request header block arrived
  kLookupStarted,           // a name of the request is looked up before the target decision
  kRelayRouted,             // the target decision relays it raw (CONNECT, POST)
  kFetchRouted,             // the target decision forwards it
  kRevalidationSent,        // the cache asks the server whether its copy is current
  kCopyConfirmed,           // the server said the copy is current (304)
  kCacheServing,            // the cache answers with its copy
  kCacheAnswerEnded,        // the cached copy went out whole, or broke off
  kJoinedFetch,             // another connection already fetches it: this one copies
  kSharedLeft,              // this connection left the shared fetch
  kFetchAgain,              // fetches on its own (after a shared or confirmed copy fell through)
  kPageAnswered,            // the engine answered with a page of its own (400, 403, 503)
  kServerEnded,             // the server closed its side
  kKeptAnswerEnded,         // a forwarded answer went out whole to a browser that keeps its connection
  kServerDropped,           // the server side was given up (send failure, sweep, silence)
  kBrowserLeft,             // the browser socket is gone and nothing goes on for it
  kBrowserLeftWhileShared,  // the browser socket is gone; others share the owned fetch
  kOthersLeft,              // nobody shares the fetch this connection made for others
};

// The phase after `event` in `phase`. Events that do not concern a phase leave it as it is.
ConnectionPhase NextPhase(ConnectionPhase phase, PhaseEvent event);

// The phase's name, for logs and test messages.
const char* PhaseName(ConnectionPhase phase);
