#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "platform/thread/CriticalSection.h"
#include "platform/thread/Event.h"
#include "platform/thread/MessageThread.h"
#include "platform/thread/RunGate.h"

class CHttpListenSocket;
class CHttpProxyConnectionBase;
class CProxyHost;

// Thread messages of a connection thread. Those that act on a connection carry its id in
// wParam; one whose id is no longer the current connection's does nothing.
enum : uint32_t {
  WM_CONNECTION_DONE = 0x445,    // the connection was deleted: back to the idle pool
  WM_ACCEPT_CONNECTION = 0x446,  // wParam: an accepted handle that this thread now owns
  WM_CLOSE_CONNECTION = 0x447,   // close the connection's browser and server sockets
  WM_SHARED_CHUNK = 0x448,       // wParam: connection id, lParam: index of the new chunk or -1
  WM_SHARED_DONE = 0x449,        // the owner of a shared response finished
  WM_BECOME_OWNER = 0x44A,       // this connection takes over a shared request
  WM_DELETE_CONNECTION = 0x44B,  // delete the connection
  WM_CHECK_CLIENT = 0x44C,       // close the browser side when the browser is done
};

// One pooled thread that serves one browser connection at a time. Its listening socket
// hands it accepted handles (WM_ACCEPT_CONNECTION); it makes the connection, which owns the
// browser-side socket, and runs it until the connection is deleted; then it goes back to the
// idle pool. While it serves a
// connection a 50 ms timer watches for a browser that went away or a request whose server side is done; the
// connection's own events close it sooner. The same tick holds the bounds of ProxyBounds.h: a browser that
// has not completed its first request header within kRequestHeaderMs is closed, and the connection is asked
// to look at its server side's silence.
//
// Owned by its listening socket's pools; stopped when the listening socket goes, or by its sweep once it has
// been idle for a while.
class CHttpProxyConnectionThread : public tz::MessageThread {
 public:
  static constexpr uint32_t kTickMs = 50;
  static constexpr uint32_t kTickTimer = 1;

  CHttpProxyConnectionThread(CHttpListenSocket& owner, CProxyHost& host);
  ~CHttpProxyConnectionThread() override;

  // The bound on connection threads running inside a handler at once, shared by every
  // listening socket (kRunningThreadsPerCore for each core).
  static tz::RunGate& RunningGate();

  CHttpListenSocket& Owner() const { return m_owner; }
  CProxyHost& Host() const { return m_host; }

  // From any thread: what the current connection is, for the close operations.
  uint32_t CurrentConnectionId() const { return m_currentId.load(std::memory_order_acquire); }
  uint32_t CurrentRequestKind() const { return m_currentKind.load(std::memory_order_acquire); }
  bool IsIdle() const { return m_idle.load(std::memory_order_acquire); }
  // The connection serving now; only on this thread.
  CHttpProxyConnectionBase* Connection() const { return m_connection.get(); }

  // Gives the thread an accepted handle and the running slot the caller took for it; false
  // (the handle and the slot still the caller's) when the thread no longer runs.
  bool PostAccept(int fd);
  // Closes connection `connectionId`'s sockets and waits for it (up to 10 s); on this thread
  // at once.
  void CloseAndWait(uint32_t connectionId);
  // Posts a close of connection `connectionId` (run at once when the post fails).
  void RequestClose(uint32_t connectionId);
  // Posts the deletion of connection `connectionId` (run at once when the post fails).
  void RequestDelete(uint32_t connectionId);
  // Posts the browser-side close check of connection `connectionId`.
  void RequestCheckClient(uint32_t connectionId);
  // Called by the connection's destructor.
  void ConnectionEnded(CHttpProxyConnectionBase* connection);
  // Called by the connection when its request changes kind.
  void NoteRequestKind(const CHttpProxyConnectionBase& connection, uint32_t kind);

 protected:
  void OnStart() override;
  void OnThreadMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override;
  void OnTimer(uint32_t timerId) override;
  void OnExit() override;

 private:
  friend class CHttpListenSocket;

  void AcceptConnection(int fd);
  void CloseConnection(uint32_t connectionId);
  void DeleteConnection(uint32_t connectionId);
  // Back to the idle pool.
  void ConnectionDone();
  // The connection named by `connectionId`, or null.
  CHttpProxyConnectionBase* Find(uint32_t connectionId) const;

  CHttpListenSocket& m_owner;
  CProxyHost& m_host;

  // Serialises the connection's handlers with calls made from other threads.
  tz::CriticalSection m_threadLock;
  std::unique_ptr<CHttpProxyConnectionBase> m_connection;
  std::atomic<uint32_t> m_currentId{0};
  std::atomic<uint32_t> m_currentKind{0};
  std::atomic<bool> m_idle{true};
  tz::Event m_closed{tz::Event::kManualReset};
  // The tick at which the tick first saw the current connection (it reads the clock
  // anyway; the accept does not).
  bool m_seenByTick = false;
  uint32_t m_firstTick = 0;

  // The owner's pool bookkeeping, under its pool lock. m_idleSince: the owner's sweep tick
  // when the thread went idle (no clock is read on the way).
  bool m_inIdlePool = false;
  uint32_t m_idleSince = 0;
  std::list<std::unique_ptr<CHttpProxyConnectionThread>>::iterator m_poolPosition;
};
