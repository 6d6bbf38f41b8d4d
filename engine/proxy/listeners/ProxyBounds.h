#pragma once

#include "engine/proxy/listeners/ProxyListenersScope.h"

#include <cstddef>
#include <cstdint>

// The bounds that give back what a silent or greedy peer would otherwise hold for good: its
// share of a connection thread, its sockets and their buffers. Times are on the engine's tick
// (tz::Tick, which tests may wind) and are checked from ticks that run anyway (a
// connection thread's 50 ms timer, the listening socket's sweep), never by timers of their
// own on the request road.
namespace proxy_bounds {

// A browser connection that has not completed its first request header block within this
// time after it was accepted is closed.
inline constexpr uint32_t kRequestHeaderMs = 60u * 1000;
// A browser that asked to keep its connection (HTTP/1.1, or Connection: keep-alive) keeps it
// for its next request after an answer whose end its length tells, for at most this long
// without a new request and for at most this many answers. Each answer past the last makes
// the browser connect anew, and its next request waits for that: at one in a hundred that
// wait was a busy browser's whole p99.
inline constexpr uint32_t kKeepAliveIdleMs = 15u * 1000;
inline constexpr uint32_t kMaxKeptAnswers = 1000;
// A server side on which nothing moved either way for this long (while the engine was not
// holding it back for a slow browser) ends its request: with the 503 page when the browser
// has had nothing of the answer yet, else by a reset, so that the cut answer cannot pass
// for a whole one.
inline constexpr uint32_t kServerSilenceMs = 120u * 1000;

// Pool threads that have been idle this long end, as long as more than the reserve stay
// idle: after a burst the pool gives back its threads, their stacks and descriptors. How
// often the listening socket looks for them.
inline constexpr uint32_t kIdleThreadMs = 60u * 1000;
inline constexpr size_t kIdleThreadReserve = 8;
inline constexpr uint32_t kIdleSweepMs = 10u * 1000;

// Descriptors that accepting browsers never takes: what the connections already accepted
// need for their servers, tunnels and cache files, and the engine for its own work. A
// browser whose handle would eat into it is closed at once. An eighth of the limit, within
// these bounds.
inline constexpr uint64_t kMinDescriptorReserve = 64;
inline constexpr uint64_t kMaxDescriptorReserve = 4096;
// Descriptors that must be free before a new connection thread is made (its event loop's
// epoll set and wake-up handle, its own handle of the listening socket, and a margin for the
// other threads that open theirs meanwhile).
inline constexpr int kThreadDescriptors = 6;

}  // namespace proxy_bounds

namespace proxy_bounds {

// Connection handlers that may run at once, for the cores the engine may run on: more only
// queue for a processor and are preempted mid-request. A thread runs one handler at a time
// whatever the number of browsers it serves, and handlers waiting for a peer, the disk or
// another thread do not count; browsers beyond the bound wait in the kernel's accept queue,
// in the order they connected. The same number, for each listening socket, is how many
// connection threads serve browsers before new browsers share the threads there are.
//
// One per core: once the pool is at this bound its threads accept new browsers themselves
// (CHttpListenSocket::ThreadsAccept), so that no core stands idle waiting for the engine
// thread to hand one over, and a thread more would only take a core from another
// mid-request, lengthening every request's tail.
constexpr int RunningHandlersFor(int cores) {
  return cores <= 1 ? 1 : cores;
}

}  // namespace proxy_bounds
