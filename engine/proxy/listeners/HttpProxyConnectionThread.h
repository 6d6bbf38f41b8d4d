#pragma once

#include "engine/proxy/listeners/ProxyListenersScope.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/proxy/listeners/KeptServerSockets.h"
#include "platform/net/AsyncSocket.h"
#include "platform/thread/CriticalSection.h"
#include "platform/thread/Event.h"
#include "platform/thread/MessageThread.h"
#include "platform/thread/RunGate.h"

class CHttpListenSocket;
class CHttpProxyConnectionBase;
class CProxyHost;
class QSocketNotifier;
class QTimer;

// Thread messages of a connection thread. Those that act on a connection carry its id in
// wParam; one whose id names none of the thread's connections does nothing.
enum : uint32_t {
  WM_CONNECTION_DONE = 0x445,    // a connection was deleted: back to the idle pool once none is left
  WM_ACCEPT_CONNECTION = 0x446,  // wParam: an accepted handle that this thread now owns
  WM_CLOSE_CONNECTION = 0x447,   // close the connection's browser and server sockets
  WM_SHARED_CHUNK = 0x448,       // wParam: connection id, lParam: index of the new chunk or -1
  WM_SHARED_DONE = 0x449,        // the owner of a shared response finished
  WM_BECOME_OWNER = 0x44A,       // this connection takes over a shared request
  WM_DELETE_CONNECTION = 0x44B,  // delete the connection
  WM_CHECK_CLIENT = 0x44C,       // lParam: the request round; close the browser side when it is done
  WM_NAME_LOOKED_UP = 0x44D,     // lParam: the lookup's round (high half), the address (low half)
  WM_WATCH_LISTENER = 0x44E,     // the threads now accept: the loop's wake-up starts the watch
};

// One pooled thread that serves any number of browser connections from its own event loop.
// Its listening socket hands it accepted handles (WM_ACCEPT_CONNECTION); for each it makes
// the connection, which owns the browser-side socket, and runs it beside the others until it
// is deleted. Every socket event, message and timer of a connection runs on this thread, one
// handler at a time, so a connection sees the same order of events as on a thread of its own.
// Once its last connection is gone it goes back to the idle pool.
//
// While it serves connections one 50 ms timer walks them all, watching for a browser that
// went away or a request whose server side is done; the connections' own events close them
// sooner. The same tick holds the bounds of ProxyBounds.h: a browser that has not completed
// its first request header within kRequestHeaderMs is closed, and each connection is asked to
// look at its server side's silence.
//
// What the hand-over reads from the engine thread (ServedCount, the activity of RunGate) lets
// it give a new browser to a thread that is neither inside a handler nor waiting in one.
//
// Owned by its listening socket's pools; stopped when the listening socket goes, or by its
// sweep once it has been idle for a while.
class CHttpProxyConnectionThread : public tz::MessageThread {
 public:
  static constexpr uint32_t kTickMs = 50;
  static constexpr uint32_t kTickTimer = 1;

  CHttpProxyConnectionThread(CHttpListenSocket& owner, CProxyHost& host);
  ~CHttpProxyConnectionThread() override;

  // The bound on connection handlers running at once, shared by every listening socket and
  // every thread (proxy_bounds::RunningHandlersFor the cores the engine may run on).
  static tz::RunGate& RunningGate();
  // The cores the engine may run on (its affinity), at least one.
  static int Cores();

  CHttpListenSocket& Owner() const { return m_owner; }
  CProxyHost& Host() const { return m_host; }

  // From any thread: the connections the thread serves, those handed to it and not yet made
  // included; whether it serves none; whether a handler of it runs, or waits, now.
  size_t ServedCount() const { return m_served.load(std::memory_order_acquire); }
  // Of those, the browsers that kept their connection for a next request: they stay here.
  size_t KeptBrowserCount() const { return m_keptBrowsers.load(std::memory_order_relaxed); }
  bool IsIdle() const { return ServedCount() == 0; }
  bool IsInHandler() const { return m_activity.IsRunning(); }
  bool IsWaitingInHandler() const { return m_activity.IsWaiting(); }
  // It watches the listening socket itself, and is not waiting inside a handler: it takes new
  // browsers itself while the owner lets the threads accept.
  bool CanAcceptItself() const {
    return m_watchesListener.load(std::memory_order_relaxed) && !m_activity.IsWaiting();
  }
  // From any thread: the ids of the connections whose request kind has `kind` set (0: the
  // one with `connectionId`), added to `ids`.
  void CollectConnections(uint32_t kind, uint32_t connectionId, std::vector<uint32_t>& ids) const;
  // The connection `connectionId` of this thread, or null; only on this thread.
  CHttpProxyConnectionBase* Connection(uint32_t connectionId) const { return Find(connectionId); }

  // Gives the thread an accepted handle and the peer its accept found; false (the handle
  // still the caller's) when the thread no longer runs. Its first handler takes a running
  // slot on the thread, in turn.
  bool PostAccept(int fd, const tz::PeerName& peer);
  // Closes connection `connectionId`'s sockets and waits for it (up to 10 s); on this thread
  // at once. Kept though nothing calls it today: the engine closes through RequestClose,
  // which does not hold its caller; this is the form for a caller that must know it is gone.
  void CloseAndWait(uint32_t connectionId);
  // Posts a close of connection `connectionId` (run at once when the post fails).
  void RequestClose(uint32_t connectionId);
  // Posts the deletion of connection `connectionId` (run at once when the post fails).
  void RequestDelete(uint32_t connectionId);
  // Posts the browser-side close check of connection `connectionId` for its request
  // `round` (CHttpProxyConnectionBase::RequestRound); a later request's makes it void.
  void RequestCheckClient(uint32_t connectionId, uint32_t round);
  // From a lookup thread: the answer of connection `connectionId`'s name lookup `round`, the
  // address in network order (CNameResolver::kNoAddress: the name does not resolve). False
  // when the thread no longer runs.
  bool PostNameLookedUp(uint32_t connectionId, uint32_t round, uint32_t networkOrder);
  // Called by the connection's destructor.
  void ConnectionEnded(CHttpProxyConnectionBase* connection);
  // A connection of this thread keeps its browser (CHttpProxyConnectionBase::NoteBrowserKept).
  void BrowserKept() { m_keptBrowsers.fetch_add(1, std::memory_order_relaxed); }
  // Called by the connection when its request changes kind.
  void NoteRequestKind(const CHttpProxyConnectionBase& connection, uint32_t kind);
  // The server connections this thread's finished requests left open; only on this thread.
  CKeptServerSockets& KeptServers() { return m_keptServers; }

 protected:
  void OnStart() override;
  void OnThreadMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override;
  void OnTimer(uint32_t timerId) override;
  void OnExit() override;

 private:
  friend class CHttpListenSocket;

  // One connection of the thread. `connection` is touched on this thread only; `kind` is
  // read by the close operations under m_recordsLock.
  struct Served {
    std::unique_ptr<CHttpProxyConnectionBase> connection;
    uint32_t kind = 0;
    // The tick at which the tick first saw the connection (it reads the clock anyway; the
    // accept does not).
    bool seenByTick = false;
    uint32_t firstTick = 0;
  };

  void AcceptConnection(int fd, const tz::PeerName& peer);
  // A browser this thread accepted itself (CHttpListenSocket::AcceptOnThread), made and run
  // as the hand-over's message would have been, in the running slot the accept took.
  void AcceptHere(int fd, const tz::PeerName& peer);
  // One more browser, counted before it is accepted, unless the thread serves none.
  bool TakeServedIfServing();
  // Watches the listening socket while the owner lets the threads accept and this thread
  // is not inside a handler: a nested wait must not take browsers in, nor spin on a
  // readiness it will not act on.
  void SyncListenWatch();
  void CloseConnection(uint32_t connectionId);
  void DeleteConnection(uint32_t connectionId);
  // A handed-over connection is gone (or was never made): back to the idle pool when it
  // was the last.
  void ServedEnded();
  void ConnectionDone();
  // The tick's look at one connection.
  void CheckConnection(uint32_t connectionId, uint32_t now);
  // The connection named by `connectionId`, or null.
  CHttpProxyConnectionBase* Find(uint32_t connectionId) const;

  CHttpListenSocket& m_owner;
  CProxyHost& m_host;

  // Serialises the connections' handlers with calls made from other threads.
  tz::CriticalSection m_threadLock;
  // Guards the map itself, for the readers on other threads; changed on this thread only.
  mutable tz::CriticalSection m_recordsLock;
  std::unordered_map<uint32_t, Served> m_connections;
  // Raised by the hand-over before the post, lowered once each connection ends.
  std::atomic<size_t> m_served{0};
  std::atomic<size_t> m_keptBrowsers{0};
  tz::RunGate::Activity m_activity;
  tz::Event m_closed{tz::Event::kManualReset};
  bool m_ticking = false;  // on this thread: the tick timer runs
  CKeptServerSockets m_keptServers;
  // The thread's own handle of the listening socket, and its notifier, on this thread.
  int m_listenHandle = -1;
  std::unique_ptr<QSocketNotifier> m_listenNotifier;
  // Runs while the thread leaves waiting browsers to threads keeping fewer.
  std::unique_ptr<QTimer> m_listenRest;
  static constexpr int kListenRestMs = 1;
  bool m_listenBackoff = false;  // no running slot was free at the last look
  // This thread leaves waiting browsers to threads keeping fewer: since that tick, when the
  // threads had accepted that many.
  bool m_leavingQueue = false;
  uint64_t m_leftAtAccepts = 0;
  uint32_t m_leftSince = 0;
  std::atomic<bool> m_watchesListener{false};

  // The owner's pool bookkeeping, under its pool lock. m_idleSince: the owner's sweep tick
  // when the thread went idle (no clock is read on the way).
  bool m_inIdlePool = false;
  bool m_ending = false;  // taken out of the pools to end
  uint32_t m_idleSince = 0;
  std::list<std::unique_ptr<CHttpProxyConnectionThread>>::iterator m_poolPosition;
};
