#include "engine/proxy/connection/ConnectionPhase.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

namespace {

using P = ConnectionPhase;
using E = PhaseEvent;

constexpr P kAllPhases[] = {P::kAwaitingRequest,   P::kIdle,        P::kResolving,    P::kFetching,
                            P::kRevalidating,      P::kRelaying,    P::kServingCache, P::kJoined,
                            P::kFetchingForOthers, P::kServerClosed};

TEST(ConnectionPhaseTest, Transitions) {
  const struct {
    P from;
    E event;
    P to;
  } cases[] = {
      // A request's road.
      {P::kAwaitingRequest, E::kRequestBegun, P::kIdle},
      {P::kServerClosed, E::kRequestBegun, P::kIdle},
      {P::kIdle, E::kFetchRouted, P::kFetching},
      {P::kIdle, E::kRelayRouted, P::kRelaying},
      // A name looked up first: the target decision routes from there.
      {P::kIdle, E::kLookupStarted, P::kResolving},
      {P::kResolving, E::kLookupStarted, P::kResolving},
      {P::kResolving, E::kFetchRouted, P::kFetching},
      {P::kResolving, E::kRelayRouted, P::kRelaying},
      {P::kFetching, E::kRevalidationSent, P::kRevalidating},
      {P::kFetching, E::kCacheServing, P::kServingCache},
      {P::kFetching, E::kJoinedFetch, P::kJoined},
      {P::kRevalidating, E::kCopyConfirmed, P::kIdle},
      {P::kIdle, E::kFetchAgain, P::kFetching},
      {P::kServingCache, E::kCacheAnswerEnded, P::kIdle},
      // Only the phase an event concerns moves.
      {P::kFetching, E::kCopyConfirmed, P::kFetching},
      {P::kFetching, E::kCacheAnswerEnded, P::kFetching},
      {P::kJoined, E::kSharedLeft, P::kIdle},
      {P::kFetching, E::kSharedLeft, P::kFetching},
      {P::kServerClosed, E::kSharedLeft, P::kServerClosed},
      {P::kFetchingForOthers, E::kSharedLeft, P::kFetchingForOthers},
      // The server's side ends.
      {P::kFetching, E::kServerEnded, P::kServerClosed},
      {P::kRelaying, E::kServerEnded, P::kServerClosed},
      {P::kRevalidating, E::kServerEnded, P::kServerClosed},
      {P::kRelaying, E::kServerDropped, P::kIdle},
      {P::kFetching, E::kServerDropped, P::kIdle},
      {P::kRevalidating, E::kServerDropped, P::kIdle},
      // A fetch for others ends when they leave, or with its socket.
      {P::kFetchingForOthers, E::kServerDropped, P::kIdle},
      {P::kFetchingForOthers, E::kOthersLeft, P::kIdle},
      {P::kFetching, E::kOthersLeft, P::kFetching},
      {P::kRelaying, E::kPageAnswered, P::kIdle},
      {P::kFetchingForOthers, E::kPageAnswered, P::kIdle},
      // The browser leaves.
      {P::kAwaitingRequest, E::kBrowserLeft, P::kIdle},
      {P::kResolving, E::kBrowserLeft, P::kIdle},
      {P::kRelaying, E::kBrowserLeft, P::kIdle},
      {P::kJoined, E::kBrowserLeft, P::kIdle},
      {P::kFetching, E::kBrowserLeft, P::kIdle},
      {P::kServingCache, E::kBrowserLeft, P::kServingCache},  // its pump ends it
      {P::kServerClosed, E::kBrowserLeft, P::kServerClosed},
      {P::kFetching, E::kBrowserLeftWhileShared, P::kFetchingForOthers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(PhaseName(c.from)) + " event " + std::to_string(static_cast<int>(c.event)));
    EXPECT_STREQ(PhaseName(NextPhase(c.from, c.event)), PhaseName(c.to));
  }
}

// Whatever came before, a new request starts from nothing and the engine's own page ends
// the request, so no flag of an earlier request survives into the next.
TEST(ConnectionPhaseTest, RequestBegunAndPagesResetEveryPhase) {
  for (P phase : kAllPhases) {
    SCOPED_TRACE(PhaseName(phase));
    EXPECT_EQ(NextPhase(phase, E::kRequestBegun), P::kIdle);
    EXPECT_EQ(NextPhase(phase, E::kPageAnswered), P::kIdle);
    EXPECT_EQ(NextPhase(phase, E::kServerEnded), P::kServerClosed);
  }
}

TEST(ConnectionPhaseTest, EveryPhaseHasItsOwnName) {
  std::set<std::string> names;
  for (P phase : kAllPhases) names.insert(PhaseName(phase));
  EXPECT_EQ(names.size(), std::size(kAllPhases));
}

}  // namespace
