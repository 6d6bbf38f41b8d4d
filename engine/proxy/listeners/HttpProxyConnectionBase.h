#pragma once

#include "engine/proxy/listeners/ProxyListenersScope.h"

#include <cstdint>
#include <memory>
#include <string>

class CHttpClientSocket;
class CHttpProxyConnectionThread;
class CProxyHost;

// One browser connection as its thread and its browser-side socket see it. The connection
// of the request path derives from it and adds the server side, the request records and the
// shared fetches; what the thread and the browser socket ask of it is here.
//
// It lives on its connection thread and is deleted there (through the thread, never by
// itself): every operation runs on that thread unless it says otherwise. It owns its
// browser-side socket, which it creates at construction, not yet connected.
//
// Each connection has an id of its own from a 32-bit counter (never 0, not reused before it
// wraps). Close requests from other threads name the connection by it, so a request that
// arrives after its connection is gone finds another id and does nothing.
class CHttpProxyConnectionBase {
 public:
  // The kinds of request the close operations pick connections by.
  static constexpr uint32_t kKindPrefetch = 0x1;   // "Tz-Precache-Depth" without max depth
  static constexpr uint32_t kKindScheduled = 0x2;  // "Tz-Precache-MaxDepth"

  // `thread` may be null for a connection made outside a connection thread.
  CHttpProxyConnectionBase(CProxyHost& host, CHttpProxyConnectionThread* thread);
  // Deletes the browser socket and tells the thread (ConnectionEnded). A derived class
  // deletes its server side in its own destructor.
  virtual ~CHttpProxyConnectionBase();
  CHttpProxyConnectionBase(const CHttpProxyConnectionBase&) = delete;
  CHttpProxyConnectionBase& operator=(const CHttpProxyConnectionBase&) = delete;

  uint32_t ConnectionId() const { return m_connectionId; }
  CProxyHost& Host() const { return m_host; }
  CHttpProxyConnectionThread* Thread() const { return m_thread; }
  CHttpClientSocket* ClientSocket() const { return m_clientSocket.get(); }

  // The kind of the current request (kKind* bits), kept where the close operations can read
  // it from other threads.
  void SetRequestKind(uint32_t kind);
  uint32_t RequestKind() const { return m_requestKind; }

  // From the browser socket: a complete request header block (with whatever followed it),
  // or pass-through bytes. Returns the bytes taken or -1.
  virtual int OnRequest(const char* data, int length, CHttpClientSocket& socket) = 0;
  // Bytes from the browser go to the server unchanged (a tunnel, a POST body).
  virtual bool IsPassThrough() const { return false; }
  // A tunnel that carries bulk moves the browser's bytes itself, outside the socket's reads
  // and sends: the browser socket then tells it when the browser has sent something (while
  // IsSplicedFromBrowser) or can take more. OnBulkFromBrowser: a pass-through read came
  // back full, so the browser's side is worth splicing.
  virtual bool IsSplicedFromBrowser() const { return false; }
  virtual void OnBrowserReadable() {}
  virtual void OnBrowserWritable() {}
  // The browser socket's queue went down to the mark asked for (NotifyWhenBelow).
  virtual void OnBrowserBelowMark() {}
  virtual void OnBulkFromBrowser() {}
  // The current request still has its server side at work (a server socket, a cached answer
  // being sent, a shared fetch, or a first request still to come), and whether that side
  // has seen the server close.
  virtual bool IsServerSideBusy() const = 0;
  virtual bool IsServerClosed() const { return false; }
  // The current request is a prefetch (it dies with its browser when no server side runs).
  bool IsPrefetch() const { return (m_requestKind & kKindPrefetch) != 0; }
  // A request header block passed the size limit: the browser gets a 400 page and the
  // connection closes once it is sent. The default page is a plain one.
  virtual void OnHeaderTooLarge();
  // Right after the browser was admitted.
  virtual void OnClientConnected() {}
  // From the thread's tick, with the tick's time: a server side on which nothing has moved
  // for kServerSilenceMs (ProxyBounds.h) ends its request. The default has no server side.
  virtual void CheckServerSilence(uint32_t /*now*/) {}
  // Whether a browser whose answer has gone out whole keeps its connection for its next
  // request (it asked, and kKeepAliveIdleMs have not passed since that answer ended).
  virtual bool KeepsBrowserAlive(uint32_t /*now*/) const { return false; }

  // Handlers of the thread's messages.
  // Deletes the browser socket and then the server side (close request).
  virtual void DeleteSockets();
  virtual void OnSharedChunk(int32_t /*index*/) {}
  virtual void OnSharedDone() {}
  virtual void BecomeOwner() {}
  // The answer of the name lookup `round` of the current request (see
  // CHttpProxyConnectionThread::PostNameLookedUp).
  virtual void OnNameLookedUp(uint32_t /*round*/, uint32_t /*networkOrder*/) {}

  // Closes and deletes the browser socket when nothing more is readable from the browser
  // and nothing waits to be sent to it; without a browser socket, asks for the connection's
  // deletion once no server side remains.
  void CloseClientIfGone();
  // The same, run from the thread's queue: for callers that may be inside the browser
  // socket's own code. Without a thread it does nothing (the owner checks). The check is
  // for the request under way when it was asked: once the browser's next request has
  // begun (a connection kept alive) it is dropped, since that request's end asks again.
  void RequestCloseClientIfGone();
  // Requests the connection has begun; what tells a close check for an earlier one.
  uint32_t RequestRound() const { return m_requestRound; }
  // The browser has kept its connection for a next request (NoteBrowserKept).
  bool IsKeptBrowser() const { return m_keptBrowser; }
  // The browser socket's destructor: forget it. The default asks the thread to delete the
  // connection when no server side remains.
  virtual void OnClientSocketGone();

 protected:
  // Asks the thread to delete this connection; without a thread, OnDeleteRequested.
  void RequestDelete();
  virtual void OnDeleteRequested() {}
  // Deletes the browser socket now, or as soon as its receive handler is done.
  void DeleteClientSocket();
  // A new request of the browser begins.
  void BeginRequestRound() { ++m_requestRound; }
  // The browser keeps its connection for a next request: from the first time on, its thread
  // counts it among the browsers that stay with it.
  void NoteBrowserKept();

 private:
  friend class CHttpClientSocket;

  static uint32_t NextConnectionId();

  CProxyHost& m_host;
  CHttpProxyConnectionThread* const m_thread;
  bool m_ending = false;  // the destructor runs: the browser socket's farewell is not heard
  const uint32_t m_connectionId;
  uint32_t m_requestKind = 0;
  uint32_t m_requestRound = 0;
  bool m_keptBrowser = false;
  std::unique_ptr<CHttpClientSocket> m_clientSocket;
};
