#pragma once

#include "engine/proxy/connection/ProxyConnectionScope.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/records/ErrorSink.h"
#include "engine/proxy/connection/ConnectionPhase.h"
#include "engine/proxy/connection/HttpServerSocket.h"
#include "engine/proxy/connection/ProxyConnectionContext.h"
#include "engine/proxy/connection/RequestProgress.h"
#include "engine/proxy/connection/ResponseIntake.h"
#include "engine/proxy/connection/TunnelRelay.h"
#include "engine/proxy/listeners/HttpProxyConnectionBase.h"
#include "engine/proxy/listeners/MadeOnUse.h"
#include "engine/proxy/records/HttpHeader.h"
#include "engine/proxy/requests/SharedFetchMember.h"

class CCachedAnswer;
class CCachedResponseHeader;
class QObject;

// One browser connection of the request path: each request the browser sends is read,
// stripped of its proxy and private lines, decided (tunnel, block verdicts, upstream proxy),
// answered from the cache when it holds a fresh copy, and otherwise forwarded as HTTP/1.0
// with "Connection: close" on a server-side socket; the server's bytes go back to the
// browser unchanged, and a cacheable response is stored as it passes. A CONNECT and a POST
// body are relayed raw in both directions.
//
// A fetch, whose answer is read by its length, asks for "Connection: keep-alive" instead:
// a server that says it keeps the connection and ends its answer where its length says
// leaves the socket with the thread (CKeptServerSockets) for the next request to it, from
// any browser of the thread. A request whose kept connection ends before any byte of its
// answer goes again on a new one.
//
// Revalidation asks the server with the engine's own If-Modified-Since (the time the copy
// was stored or last revalidated); the browser's own request keeps what the browser sent,
// so a browser that asked unconditionally never receives a 304.
//
// The engine answers itself with a 403 page (banned sites; this machine's own addresses for
// a browser on another machine; the proxy's own ports), a 503 page (a server that cannot
// be reached after the retries) and a 400 page (a request it cannot read).
//
// Two browsers asking for one GET at once share one fetch: the first owns it, the others
// copy its chunks (CHttpRequestList). A request with If-Modified-Since, If-None-Match, a
// cookie, credentials or a range is never shared, nor one the engine revalidates itself, nor an
// answer that sets a cookie, varies with request fields or is marked private or no-store
// (the others fetch their own, and while a URL's latest answer was such, its requests fetch
// on their own at once). A
// fetch that fails or is abandoned before its end never leaves a member with a reply that
// looks complete: a member that has passed bytes on is reset, the others fetch again.
//
// The work is done in stages of their own: request preparation (RequestPreparation.h), the
// target decision (TargetDecision.h), the cache's answer (CacheAnswer.h), the tunnel relay
// (TunnelRelay.h), the response intake (ResponseIntake.h) and the progress reports
// (RequestProgress.h). The connection holds one phase (ConnectionPhase.h) and does the I/O
// between the stages. Its own code is in HttpProxyConnection.cpp (requests, the server side,
// the tunnel), HttpProxyConnectionSharing.cpp (shared fetches) and
// HttpProxyConnectionCacheServe.cpp (answers from the cache).
//
// A name the target decision needs and the engine does not know yet is looked up off the
// connection thread (CProxyConnectionContext::StartLookup), so that the thread's other
// browsers go on meanwhile; the browser's further bytes wait in its socket, and the request
// goes on from the target decision once the answer is posted back.
//
// Lives on its connection thread like its base.
class CHttpProxyConnection : public CHttpProxyConnectionBase,
                             public CSharedFetchMember,
                             public CHttpServerSocket::Owner {
 public:
  // Connect errors that are retried, and how often.
  static constexpr uint32_t kMaxRetries = 3;
  // Reading from the server pauses while this much waits for the browser, and goes on once
  // it is down to the lower mark (the browser socket's notice says when).
  static constexpr size_t kPauseAboveBytes = 8u * 1024 * 1024;
  static constexpr size_t kResumeBelowBytes = 1u * 1024 * 1024;
  // A prefetch gives way to browsers' traffic, looking again this often.
  static constexpr int kYieldCheckMs = 250;
  // A cached copy is sent while the browser has less than this queued, and goes on when its
  // queue has gone out; at most this many chunks of it go per turn of the thread's loop.
  static constexpr size_t kCacheServeQueueBytes = 256u * 1024;
  static constexpr int kCachedChunksPerTurn = 256;

  CHttpProxyConnection(CProxyHost& host, CHttpProxyConnectionThread* thread,
                       CProxyConnectionContext& context);
  ~CHttpProxyConnection() override;

  int OnRequest(const char* data, int length, CHttpClientSocket& socket) override;
  bool IsPassThrough() const override { return m_phase == ConnectionPhase::kRelaying; }
  // A fresh connection counts as busy until its first request came, so that the browser
  // side is not taken for finished before it has said anything.
  bool IsServerSideBusy() const override;
  bool IsServerClosed() const override { return m_phase == ConnectionPhase::kServerClosed; }
  void DeleteSockets() override;
  void OnClientSocketGone() override;

  // A shared fetch: the notices arrive on other connections' threads and are posted here;
  // the handlers run on this connection's thread.
  void NotifyChunk(int32_t index) override;
  void NotifySharedDone(bool failed) override;
  bool NotifyBecomeOwner() override;
  void NotifyOthersLeft() override;
  void OnSharedChunk(int32_t index) override;
  void OnSharedDone() override;
  void BecomeOwner() override;
  void OnNameLookedUp(uint32_t round, uint32_t networkOrder) override;

  // A tunnel's directions that carry bulk move through the relay (CTunnelRelay), run from
  // either socket's notices.
  bool IsSplicedFromBrowser() const override { return m_relay.IsFromBrowser() && m_server != nullptr; }
  bool IsSplicedToBrowser() const override { return m_relay.IsToBrowser() && m_server != nullptr; }
  void OnBrowserReadable() override { PumpToServer(); }
  void OnBrowserWritable() override {
    if (IsSplicedToBrowser()) PumpToBrowser();
    if (m_cachedAnswer) PumpCachedAnswer();
  }
  void OnBrowserBelowMark() override { ResumeServerAfterDrain(); }
  void OnBulkFromBrowser() override;
  // True when the server's side is spliced from now on.
  bool OnBulkFromServer() override;
  void PumpToBrowser() override;
  void PumpToServer() override;

  // From the server-side socket.
  void OnServerConnected(CHttpServerSocket& socket, int error) override;
  void OnServerData(CHttpServerSocket& socket, const char* data, int length) override;
  void OnServerClosed(CHttpServerSocket& socket, int error) override;
  void OnServerSendFailed(CHttpServerSocket& socket, int error) override;
  void OnServerSwept(CHttpServerSocket& socket) override;
  // A server side silent for kServerSilenceMs: the 503 page while the browser has nothing
  // of the answer, else a reset of the browser connection.
  void CheckServerSilence(uint32_t now) override;
  bool KeepsBrowserAlive(uint32_t now) const override;

 protected:
  void OnDeleteRequested() override {}

 private:
  // The one place the phase changes.
  void SetPhase(ConnectionPhase phase);
  void Advance(PhaseEvent event) { SetPhase(NextPhase(m_phase, event)); }

  // The stages of a new request, in order; each false when it answered the browser.
  bool TakeRequest(std::string_view bytes, CHttpClientSocket& socket);
  // True when a name the target decision needs is being looked up off this thread: the
  // request goes on in OnNameLookedUp. False when none needs it, or none can be queued (the
  // decision then looks it up itself).
  bool StartNameLookup();
  void CancelNameLookup();
  // The stages from the target decision on.
  void ContinueRequest();
  bool DecideTarget();
  // The scheme whose upstream proxy the current request asks for.
  int UpstreamScheme() const;
  bool JoinSharedFetch();
  // Body bytes (or a tunnel's) from the browser while the request relays.
  void RelayFromBrowser(std::string_view bytes);

  // Answers the browser with an engine page and lets the server side go.
  void AnswerWithPage(const std::string& response);
  void AnswerBadRequest();
  // A connect attempt to m_connectAddress:m_connectPort, reported when it fails at once;
  // a request read by its answer's length goes on a kept connection to that server instead
  // where this thread holds one.
  void ConnectToTarget();
  // Whether the current request asks its server to keep the connection: a fetch, whose
  // answer the intake reads, on a connection thread.
  bool AsksServerToKeep() const;
  // Sends the request on a connection to the server that the thread kept; false when it
  // holds none.
  bool SendOnKeptServer();
  // A kept connection that ended before any byte of the answer came: the server closed it
  // as the request went. True when the request goes again on a new connection.
  bool RetryOnNewServer(const CHttpServerSocket& socket);
  // The answer has come whole on a connection its server keeps: the server side ends here,
  // the socket is kept for the next request, and the browser gets the end of its answer.
  void EndAnswerOnKeptServer();
  // Whether the response's end is where its header block ends, whatever it announces.
  bool HasNoBody(const CHttpHeader& response) const;
  bool IsAnswerWhole() const;
  void HandleConnectFailure(int error);
  void ReportFailure(const char* format, ErrorKind kind, int error);
  // Lets the server socket go: no more reports; deleted at the next safe point.
  void ReleaseServer();
  void DropRetired();
  void SendToClient(std::string_view bytes);
  // The intake's current chunk to the browser, text bodies through the HTML filter.
  void SendResponseChunk();
  // Whether a forwarded answer can end without the close: its length is known and nothing
  // the engine adds changes it. The browser is then told it keeps its connection.
  bool MayKeepForwarded(const CHttpHeader& response, const CHttpClientSocket& client) const;
  void SendKeptHead(CHttpClientSocket& client, std::string_view chunk, int64_t contentLength);
  // The server keeps its connection but the browser's ends with this answer: the browser is
  // told so, not what the server said of its own.
  void SendHeadSayingClose(CHttpClientSocket& client, CHttpHeader& response);
  // The forwarded answer has gone out whole: the server side ends, and the connection waits
  // for the browser's next request.
  void EndKeptForward();
  // A request's answer has not ended yet (it is looked up, fetched or sent from the cache).
  bool IsAnswerUnderWay() const;
  // Each write to a kept browser goes out at once.
  void SendPromptly(CHttpClientSocket& client);
  // The server side was paused for a slow browser: it reads again once the browser's queue
  // is down to kResumeBelowBytes, told by the browser socket's writable notice.
  void ResumeWhenDrained();
  void ResumeServerAfterDrain();
  // Whether the current request is a tunnel that may splice (its server is connected).
  bool MaySplice() const;
  // Ends splicing: what the server sent that is still in the pipe goes to the browser's queue.
  void EndSplice();

  // A prefetch whose fetch no browser shares pauses reading while browsers' traffic moves.
  bool ShouldYield();
  void YieldWhileBusy();

  // Whether the request may share an identical fetch in flight.
  bool IsShareable() const;
  // Leaves the shared fetch this connection owns or copies; an owner whose fetch did not
  // complete hands it on instead.
  void LeaveShared();
  // An owner whose browser left stops once nobody shares its fetch any more.
  void StopFetchingIfAlone();

  // The response as it arrives: the first chunk (header block) and each later one.
  void TakeResponseBytes(std::string_view bytes);
  // An unsafe request's answer: the cache forgets what it changed.
  void InvalidateAfter(std::string_view responseHead);
  // The start of a relayed answer, read until its header block is whole.
  void NoteRelayedHead(std::string_view bytes);
  // The link is down and cannot be dialled: a stale copy where its origin allows one.
  bool ServeWhileDisconnected();
  void BeginResponse(std::string_view firstChunk);
  void PassChunk(std::string_view chunk);
  // Ends the stored copy of the current response (CResponseIntake::End) and tells the
  // prefetcher of a committed one.
  void EndResponse(bool orderlyClose);
  void ResetResponse();

  // The cache's turn: true when the browser was answered (from the cache or with a 304).
  // `disconnected`: the origin cannot be reached, a stale copy may do.
  bool ServeFromCache(bool revalidationAllowed, bool disconnected = false);
  // With the copy's header, the 304 repeats its validators and freshness fields.
  void SendNotModified(const CCachedResponseHeader* header);
  // Sends the cached answer's next chunks while the browser keeps up.
  void PumpCachedAnswer();
  // Whether the cached answer's body goes from its open file by the kernel: one unfiltered.
  bool SendsFromFile(const CHttpClientSocket& client) const;
  // Ends a cached answer whose file ended early, resetting the browser.
  void AbortCachedAnswer(CHttpClientSocket& client);
  void EndCachedAnswer();

  CProxyConnectionContext& m_context;
  ConnectionPhase m_phase = ConnectionPhase::kAwaitingRequest;
  std::unique_ptr<QObject> m_timerContext;  // this thread's timers; they die with it
  std::unique_ptr<CHttpServerSocket> m_server;
  std::vector<std::unique_ptr<CHttpServerSocket>> m_retired;

  // The current request; made with the first one (an idle browser holds no record).
  CMadeOnUse<CHttpHeader> m_request;
  // What belongs to the current request alone, made fresh as each one begins: a field
  // added here cannot carry one request's state into the next.
  struct RequestState {
    std::string bytes;               // what goes upstream
    std::string unconditionalBytes;  // the request as it was before the engine's revalidation
    std::string clientAddress;
    std::string targetHost;  // host named by the request
    int32_t targetPort = 80;
    std::string connectAddress;  // dotted address connected to
    int32_t connectPort = 80;
    bool connect = false;      // a CONNECT request
    bool tunnelLocal = false;  // the engine opens the tunnel itself
    bool internal = false;     // from the engine's own client
    int64_t bodyLeft = -1;     // body bytes still to relay; -1 without a bound
    std::string tunnelEarly;   // tunnel bytes that came with the CONNECT
    uint32_t retries = 0;
    bool pausedForBrowser = false;
    int64_t sentAt = 0;  // when the request went to the server (a stored copy's age counts from it)
    bool browserAsksKeepAlive = false;  // HTTP/1.1 without "close", or Connection: keep-alive
    bool keepingAlive = false;          // the answer told the browser it keeps the connection
    // The server side: the request went on a connection kept from an earlier one; the
    // server said it keeps this one, and the answer ends by its length; bytes came past
    // that end; the next attempt takes a new connection.
    bool serverReused = false;
    bool serverKeeps = false;
    bool serverOverran = false;
    bool newServerOnly = false;
    // ReleaseServer keeps the socket for the next request instead of closing it.
    bool parkServer = false;
    // The browser sent its next request before this answer ended: this answer is the
    // connection's last, and the close tells the browser to send the rest again.
    bool pipelined = false;
    // The start of an unsafe request's relayed answer, until its header block tells whether
    // the cache must forget the URL.
    std::string relayedHead;
    bool relayedHeadRead = false;
    // The names the request looked up.
    CProxyConnectionContext::LookedUpNames lookedUp;
  };
  RequestState m_current;
  CTunnelRelay m_relay;
  CRequestProgress m_progress;
  // The lookup under way (ticket 0: none); the round, which outlives requests, tells its
  // answer from that of an earlier request.
  std::string m_lookupName;
  uint64_t m_lookupTicket = 0;
  uint32_t m_lookupRound = 0;

  CMadeOnUse<CResponseIntake> m_intake;  // made with the first response

  // Shared fetches.
  int32_t m_nextSharedChunk = 0;  // the first chunk of the shared fetch not copied yet
  bool m_fetchComplete = false;   // the owned fetch ended with everything it announced

  std::unique_ptr<CCachedAnswer> m_cachedAnswer;

  // Keep-alive: an answer went out whole to a browser that keeps its connection, at this
  // tick; how many answers the connection has kept it for.
  bool m_keptAlive = false;
  uint32_t m_keptSince = 0;
  uint32_t m_keptAnswers = 0;
  bool m_noDelay = false;  // the browser socket sends each write at once
};
