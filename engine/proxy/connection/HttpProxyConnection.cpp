#include "engine/proxy/connection/HttpProxyConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "common/net/SocketErrorText.h"
#include "engine/proxy/cache/HttpCache.h"
#include "engine/proxy/connection/CacheAnswer.h"
#include "engine/proxy/connection/HttpServerSocket.h"
#include "engine/proxy/connection/ProxyConnectionContext.h"
#include "engine/proxy/connection/ProxyErrorPages.h"
#include "engine/proxy/connection/RequestPreparation.h"
#include "engine/proxy/connection/TargetDecision.h"
#include "engine/proxy/dns/NameResolver.h"
#include "engine/proxy/listeners/HttpClientSocket.h"
#include "engine/proxy/listeners/HttpProxyConnectionThread.h"
#include "engine/proxy/listeners/ProxyBounds.h"
#include "engine/proxy/listeners/ProxyHost.h"
#include "engine/proxy/records/HttpHeaderText.h"
#include "engine/proxy/requests/HttpRequestList.h"
#include "platform/core/Clock.h"
#include "platform/net/SocketError.h"

namespace {

constexpr std::string_view kTunnelEstablished = "HTTP/1.0 200 Connection established\r\n\r\n";

// Methods whose success may change what the origin holds: their non-error answers make the
// cache forget the URL (RFC 9111 4.4). Methods the engine does not know count as unsafe.
bool IsUnsafeMethod(std::string_view method) {
  const std::string lower = ToLowerAscii(method);
  return lower != "get" && lower != "head" && lower != "options" && lower != "trace" && lower != "connect";
}

// A browser keeps its connection when it speaks HTTP/1.1 and does not say close, or says
// keep-alive (in Connection or, to a proxy, Proxy-Connection).
bool AsksKeepAlive(std::string_view header, const CHttpHeader& request) {
  const std::ptrdiff_t lineEnd = FindLineEnd(header);
  const std::string_view line = lineEnd < 0 ? header : header.substr(0, static_cast<size_t>(lineEnd));
  const bool http11 = TrimBlanks(line).ends_with(" HTTP/1.1");
  if (request.m_hasConnection && FindNoCase(request.m_connection, "close") >= 0) return false;
  return http11 || request.m_keepAlive;
}

bool IsRetriedConnectError(int error) {
  return error == tz::kWsaeNetUnreach || error == tz::kWsaeTimedOut || error == tz::kWsaeConnRefused ||
         error == tz::kWsaeHostUnreach;
}

}  // namespace

CHttpProxyConnection::CHttpProxyConnection(CProxyHost& host, CHttpProxyConnectionThread* thread,
                                           CProxyConnectionContext& context)
    : CHttpProxyConnectionBase(host, thread), m_context(context), m_progress(context) {
  if (ClientSocket() != nullptr) ClientSocket()->SetHtmlFilter(m_context.HtmlFilter());
}

CHttpProxyConnection::~CHttpProxyConnection() {
  // First, while this object is whole: other threads' notices may still reach it.
  CancelNameLookup();
  LeaveShared();
  m_timerContext.reset();
  m_cachedAnswer.reset();
  EndResponse(false);
  m_progress.End(*std::as_const(m_request), ClientSocket());
  if (m_server) {
    m_server->ForgetConnection();
    m_server.reset();
  }
  m_retired.clear();
}

void CHttpProxyConnection::SetPhase(ConnectionPhase phase) {
  m_phase = phase;
}

bool CHttpProxyConnection::IsServerSideBusy() const {
  if (m_server != nullptr) return true;
  switch (m_phase) {
    case ConnectionPhase::kAwaitingRequest:
    case ConnectionPhase::kResolving:
    case ConnectionPhase::kServingCache:
    case ConnectionPhase::kJoined:
      return true;
    default:
      return false;
  }
}

int CHttpProxyConnection::OnRequest(const char* data, int length, CHttpClientSocket& socket) {
  if (length < 0 || (data == nullptr && length > 0)) return -1;
  DropRetired();
  const std::string_view bytes(data, static_cast<size_t>(length));
  if (m_phase == ConnectionPhase::kRelaying) {
    RelayFromBrowser(bytes);
    return length;
  }
  if (m_current.browserAsksKeepAlive && IsAnswerUnderWay()) {
    m_current.pipelined = true;
    return length;
  }
  if (!TakeRequest(bytes, socket) || StartNameLookup()) return length;
  ContinueRequest();
  return length;
}

void CHttpProxyConnection::ContinueRequest() {
  if (!DecideTarget()) return;
  // The names found are kept as the engine keeps every name it resolves (the cache's
  // don't-cache check would keep the target's; the upstream proxy's is kept for the next
  // request), but for the host of a tunnel the engine opens itself, as before.
  for (const CProxyConnectionContext::LookedUp& answer : m_current.lookedUp) {
    if (!m_current.tunnelLocal || answer.name != m_current.targetHost) m_context.KeepLookedUp(answer);
  }
  if (!m_current.tunnelLocal && ServeFromCache(true)) return;
  if (JoinSharedFetch()) return;
  ConnectToTarget();
}

bool CHttpProxyConnection::StartNameLookup() {
  if (Thread() == nullptr) return false;
  // The upstream proxy's own name is looked up although the servers' names go to it as they
  // are.
  auto wanted = [this](const std::string& name, bool upstreamProxy) {
    if (CProxyConnectionContext::FindLookedUp(m_current.lookedUp, name) != nullptr) return false;
    return upstreamProxy ? m_context.NeedsUpstreamProxyLookup(name) : m_context.NeedsLookup(name, false);
  };
  // The name the decision resolves: the server's when the engine connects to it itself,
  // else that of the request's upstream proxy (a secure request may have one of its own,
  // or none while http goes upstream).
  const int scheme = UpstreamScheme();
  std::string name;
  if (!m_context.IsUpstreamProxyUsed(scheme)) {
    if (wanted(m_current.targetHost, false)) name = m_current.targetHost;
  } else if (std::string proxy = m_context.GetUpstreamProxyName(scheme); wanted(proxy, true)) {
    name = std::move(proxy);
  }
  if (name.empty()) return false;
  if (++m_lookupRound == 0) ++m_lookupRound;
  CHttpProxyConnectionThread* thread = Thread();
  const uint32_t connectionId = ConnectionId();
  const uint32_t round = m_lookupRound;
  // The thread outlives the ticket: this connection cancels it before it ends, and it ends
  // before its thread does.
  m_lookupTicket = m_context.StartLookup(name, [thread, connectionId, round](uint32_t networkOrder) {
    thread->PostNameLookedUp(connectionId, round, networkOrder);
  });
  if (m_lookupTicket == 0) return false;
  m_lookupName = std::move(name);
  Advance(PhaseEvent::kLookupStarted);
  // What the browser sends next (a body, a tunnel's bytes) is read once the request is routed.
  if (CHttpClientSocket* client = ClientSocket()) client->PauseReceive();
  return true;
}

void CHttpProxyConnection::CancelNameLookup() {
  if (m_lookupTicket == 0) return;
  m_context.CancelLookup(std::exchange(m_lookupTicket, 0));
}

void CHttpProxyConnection::OnNameLookedUp(uint32_t round, uint32_t networkOrder) {
  if (m_lookupTicket == 0 || round != m_lookupRound || m_phase != ConnectionPhase::kResolving) return;
  m_lookupTicket = 0;
  m_current.lookedUp.push_back(
      {std::exchange(m_lookupName, std::string()), networkOrder == CNameResolver::kNoAddress
                                                       ? std::string()
                                                       : CNameResolver::FormatDotted(networkOrder)});
  // The upstream proxy's name may be next.
  if (StartNameLookup()) return;
  ContinueRequest();
  CHttpClientSocket* client = ClientSocket();
  if (client == nullptr) return;
  client->ResumeReceive();
  // As after a request answered at once from the receive notice.
  if (!IsServerSideBusy() || IsServerClosed()) RequestCloseClientIfGone();
}

void CHttpProxyConnection::RelayFromBrowser(std::string_view bytes) {
  // A body ends where its length says: what a browser sends after it is no part of this
  // request and never reaches the server unchecked.
  std::string_view relayed = bytes;
  if (m_current.bodyLeft >= 0) {
    relayed = bytes.substr(
        0, static_cast<size_t>(std::min<int64_t>(m_current.bodyLeft, static_cast<int64_t>(bytes.size()))));
    m_current.bodyLeft -= static_cast<int64_t>(relayed.size());
  }
  if (m_server && !relayed.empty()) {
    m_context.CountBytesSent(relayed.size(), m_current.internal, m_current.connect);
    if (!m_server->SendBytes(relayed)) OnServerSendFailed(*m_server, m_server->GetLastError());
  }
}

bool CHttpProxyConnection::TakeRequest(std::string_view bytes, CHttpClientSocket& socket) {
  // What the previous request left goes first.
  CancelNameLookup();
  m_progress.End(*std::as_const(m_request), ClientSocket());
  LeaveShared();
  ReleaseServer();
  m_cachedAnswer.reset();
  ResetResponse();
  m_current = RequestState();
  m_keptAlive = false;
  BeginRequestRound();
  Advance(PhaseEvent::kRequestBegun);
  m_current.clientAddress = socket.GetPeerAddress();
  m_current.internal = socket.IsInternal();

  const std::ptrdiff_t headerEnd = FindHeaderEnd(bytes);
  const std::string_view header = headerEnd < 0 ? bytes : bytes.substr(0, static_cast<size_t>(headerEnd));
  if (header.find('\0') != std::string_view::npos) {
    AnswerBadRequest();
    return false;
  }
  m_request->Parse(
      bytes, m_current.internal ? CHttpHeader::PrivateFields::kRead : CHttpHeader::PrivateFields::kIgnore,
      headerEnd);
  m_current.browserAsksKeepAlive = !m_current.internal && AsksKeepAlive(header, *m_request);
  uint32_t kind = 0;
  if (m_request->IsPrefetchRequest()) kind |= kKindPrefetch;
  if (m_request->IsScheduledRequest()) kind |= kKindScheduled;
  SetRequestKind(kind);
  m_request->m_connectionId = ConnectionId();
  m_request->m_clientAddress = m_current.clientAddress;

  // Which upstream proxy, if any, takes the request decides the form it goes in.
  m_current.connect = m_request->m_method == "CONNECT";
  request_preparation::PreparedRequest prepared =
      request_preparation::Prepare(bytes, *m_request, m_context.IsUpstreamProxyUsed(UpstreamScheme()));
  m_current.connect = prepared.connect;
  if (!prepared.ok) {
    AnswerBadRequest();
    return false;
  }
  m_current.targetHost = std::move(prepared.targetHost);
  m_current.targetPort = prepared.targetPort;
  m_current.bodyLeft = prepared.bodyLeft;
  // Bytes past a request's own end are the browser's next request.
  if (!m_current.connect && prepared.bodyLeft == 0 && headerEnd >= 0 &&
      static_cast<int64_t>(bytes.size()) > headerEnd + std::max<int64_t>(m_request->m_contentLength, 0))
    m_current.pipelined = true;
  m_current.bytes = std::move(prepared.bytes);
  m_progress.Start(*m_request, socket);
  return true;
}

int CHttpProxyConnection::UpstreamScheme() const {
  return target_decision::UpstreamScheme(m_current.connect, m_request->m_scheme);
}

bool CHttpProxyConnection::DecideTarget() {
  target_decision::TargetRequest request;
  request.connect = m_current.connect;
  request.method = m_request->m_method;
  request.url = m_request->GetUrl();
  request.targetHost = m_current.targetHost;
  request.targetPort = m_current.targetPort;
  request.subject =
      target_decision::BlockSubject(m_current.internal, m_request->m_precacheClient, m_current.clientAddress);
  const target_decision::Verdict verdict = target_decision::Decide(m_context, request, m_current.lookedUp);
  if (verdict.target == target_decision::Target::kBlocked) {
    AnswerWithPage(proxy_pages::BuildErrorResponse(403, proxy_pages::kBannedSite, std::string(),
                                                   m_context.GetSysAdminText(), m_context.GetVersionText(),
                                                   m_context.Now()));
    return false;
  }
  Advance(verdict.mode.passThrough ? PhaseEvent::kRelayRouted : PhaseEvent::kFetchRouted);
  m_current.tunnelLocal = verdict.mode.tunnelLocal;
  m_current.connectAddress = verdict.route.connectAddress;
  m_current.connectPort = verdict.route.connectPort;
  if (verdict.upstream || verdict.route.reachable) m_request->m_serverAddress = verdict.route.serverAddress;
  if (verdict.target == target_decision::Target::kUnreachable) {
    ReportFailure(proxy_pages::kUnableToConnectServerSocket, kErrorCannotConnectServer, tz::kWsaeHostUnreach);
    return false;
  }
  if (m_current.tunnelLocal) {
    // The browser may send its first tunnel bytes with the request: they follow the
    // "established" answer once the server is connected.
    m_current.tunnelEarly = std::string(request_preparation::BytesAfterHeader(m_current.bytes));
    m_current.bytes.clear();
  }
  return true;
}

void CHttpProxyConnection::ConnectToTarget() {
  if (!m_context.DialBeforeConnect(*m_request)) {
    // A failed dial is not retried. With the link down a stale copy, where its origin
    // allows one, is better than the error page.
    if (ServeWhileDisconnected()) return;
    ReportFailure(proxy_pages::kUnableToConnectServerSocket, kErrorCannotConnectServer, tz::kWsaeNotConn);
    return;
  }
  m_current.sentAt = tz::WallTime();
  if (AsksServerToKeep()) {
    request_preparation::AskToKeepConnection(m_current.bytes);
    if (SendOnKeptServer()) return;
  }
  m_server = std::make_unique<CHttpServerSocket>(Host().ManagedSockets(), *this);
  m_context.BeforeConnect(m_current.connectAddress, m_current.connectPort, m_current.retries);
  bool createFailed = false;
  const int error =
      m_server->Start(m_current.connectAddress, static_cast<unsigned>(m_current.connectPort), &createFailed);
  if (createFailed) {
    ReportFailure(proxy_pages::kUnableToCreateServerSocket, kErrorCannotCreateServer, error);
    return;
  }
  if (error != 0) {
    HandleConnectFailure(error);
    return;
  }
  if (!m_current.bytes.empty()) {
    m_context.CountBytesSent(m_current.bytes.size(), m_current.internal, m_current.connect);
    m_server->SendBytes(m_current.bytes);
  }
}

bool CHttpProxyConnection::AsksServerToKeep() const {
  return Thread() != nullptr && !m_current.connect && !m_current.tunnelLocal &&
         (m_phase == ConnectionPhase::kFetching || m_phase == ConnectionPhase::kRevalidating);
}

namespace {

std::string KeptServerKey(const std::string& address, int32_t port) {
  return address + ':' + std::to_string(port);
}

// Asked in HTTP/1.0, a server keeps the connection only when it says so; an answer it frames
// itself cannot be read by its length.
bool ServerKeepsConnection(std::string_view first, const CHttpHeader& response) {
  if (response.m_headerLength <= 0) return false;
  const std::string_view head =
      first.substr(0, std::min(first.size(), static_cast<size_t>(response.m_headerLength)));
  std::string connection;
  std::string encoding;
  if (!GetFieldValue("Connection:", head, &connection)) return false;
  return FindNoCase(connection, "keep-alive") >= 0 && FindNoCase(connection, "close") < 0 &&
         !GetFieldValue("Transfer-Encoding:", head, &encoding);
}

}  // namespace

bool CHttpProxyConnection::SendOnKeptServer() {
  m_current.serverReused = false;
  if (m_current.newServerOnly) return false;
  std::unique_ptr<CManagedSocket> kept = Thread()->KeptServers().Take(
      KeptServerKey(m_current.connectAddress, m_current.connectPort), tz::Tick());
  // The thread keeps nothing but the server sockets of its connections.
  auto* socket = dynamic_cast<CHttpServerSocket*>(kept.get());
  if (socket == nullptr) return false;
  kept.release();
  m_server.reset(socket);
  m_server->Attach(*this);
  m_current.serverReused = true;
  m_context.CountBytesSent(m_current.bytes.size(), m_current.internal, m_current.connect);
  if (!m_server->SendBytes(m_current.bytes)) RetryOnNewServer(*m_server);
  return true;
}

bool CHttpProxyConnection::RetryOnNewServer(const CHttpServerSocket& socket) {
  if (!m_current.serverReused || socket.HasReceived() || std::as_const(m_intake)->IsBegun()) return false;
  // Only the connection's state was stale, not the server: once more, on a new one.
  m_current.serverReused = false;
  m_current.newServerOnly = true;
  ReleaseServer();
  ConnectToTarget();
  return true;
}

void CHttpProxyConnection::EndAnswerOnKeptServer() {
  m_current.parkServer = true;
  if (m_current.keepingAlive) {
    EndKeptForward();
    return;
  }
  // As when the server closes after its answer, but the connection stays open for the next.
  Advance(PhaseEvent::kServerEnded);
  EndResponse(true);
  m_fetchComplete = true;
  LeaveShared();
  ReleaseServer();
  RequestCloseClientIfGone();
}

bool CHttpProxyConnection::HasNoBody(const CHttpHeader& response) const {
  return m_request->m_method == "HEAD" || response.m_status == 204 || response.m_status == 304;
}

bool CHttpProxyConnection::IsAnswerWhole() const {
  const CResponseIntake& intake = *std::as_const(m_intake);
  if (!intake.IsBegun() || intake.Response().m_headerLength <= 0) return false;
  if (HasNoBody(intake.Response())) return true;
  return intake.HasWholeBody();
}

void CHttpProxyConnection::HandleConnectFailure(int error) {
  if (IsRetriedConnectError(error) && m_current.retries < kMaxRetries) {
    ++m_current.retries;
    ReleaseServer();
    ConnectToTarget();
    return;
  }
  // No way to the origin's network (a link that is down without a dial): as when the dial
  // fails, a stale copy its origin allows is better than the error page.
  if ((error == tz::kWsaeNetUnreach || error == tz::kWsaeHostUnreach || error == tz::kWsaeNetDown) &&
      ServeWhileDisconnected())
    return;
  ReportFailure(proxy_pages::kUnableToConnectServerSocket, kErrorCannotConnectServer, error);
}

void CHttpProxyConnection::ReportFailure(const char* format, ErrorKind kind, int error) {
  const std::string text =
      proxy_pages::FormatHostPort(format, m_current.connectAddress, true, m_current.connectPort);
  Host().ReportError(kind, error, text);
  const std::string extra = error != 0 ? ::GetErrorText(error) : std::string();
  AnswerWithPage(proxy_pages::BuildErrorResponse(503, text, extra, m_context.GetSysAdminText(),
                                                 m_context.GetVersionText(), m_context.Now()));
}

void CHttpProxyConnection::AnswerBadRequest() {
  AnswerWithPage(proxy_pages::BuildErrorResponse(400, proxy_pages::kBadRequest, std::string(),
                                                 m_context.GetSysAdminText(), m_context.GetVersionText(),
                                                 m_context.Now()));
}

void CHttpProxyConnection::AnswerWithPage(const std::string& response) {
  Advance(PhaseEvent::kPageAnswered);
  m_current.tunnelLocal = false;
  SendToClient(response);
  ReleaseServer();
  RequestCloseClientIfGone();
}

void CHttpProxyConnection::SendToClient(std::string_view bytes) {
  CHttpClientSocket* client = ClientSocket();
  if (client == nullptr) return;
  if (client->Send(bytes.data(), static_cast<int>(bytes.size())) < 0) ReleaseServer();
}

void CHttpProxyConnection::OnServerConnected(CHttpServerSocket& socket, int error) {
  if (&socket != m_server.get()) return;
  if (error != 0) {
    HandleConnectFailure(error);
    return;
  }
  if (!m_current.tunnelLocal) return;
  SendToClient(kTunnelEstablished);
  if (!m_current.tunnelEarly.empty() && m_server) {
    const std::string early = std::exchange(m_current.tunnelEarly, std::string());
    m_context.CountBytesSent(early.size(), m_current.internal, true);
    if (!m_server->SendBytes(early)) OnServerSendFailed(*m_server, m_server->GetLastError());
  }
}

bool CHttpProxyConnection::MaySplice() const {
  return m_current.connect && m_phase == ConnectionPhase::kRelaying && m_server != nullptr &&
         m_server->IsConnected() && ClientSocket() != nullptr;
}

void CHttpProxyConnection::OnBulkFromBrowser() {
  if (m_relay.IsFromBrowser() || !MaySplice()) return;
  m_relay.OpenFromBrowser();
}

bool CHttpProxyConnection::OnBulkFromServer() {
  if (m_relay.IsToBrowser()) return true;
  if (!MaySplice()) return false;
  return m_relay.OpenToBrowser();
}

void CHttpProxyConnection::EndSplice() {
  std::string rest;
  if (!m_relay.End(rest)) return;
  CHttpClientSocket* client = ClientSocket();
  if (client == nullptr) return;
  client->ResumeReceive();
  if (!rest.empty()) SendToClient(rest);
}

void CHttpProxyConnection::PumpToBrowser() {
  CHttpClientSocket* client = ClientSocket();
  if (!IsSplicedToBrowser() || client == nullptr) return;
  const CTunnelRelay::Pumped pumped = m_relay.PumpToBrowser(*m_server, *client);
  if (pumped.moved > 0) {
    m_context.CountBytesReceived(pumped.moved, m_current.internal, true);
    m_context.ResponseToBrowser(*m_request, *client, false);
  }
  if (pumped.destinationFailed) {
    ReleaseServer();
    RequestCloseClientIfGone();
  }
}

void CHttpProxyConnection::PumpToServer() {
  CHttpClientSocket* client = ClientSocket();
  if (!IsSplicedFromBrowser() || client == nullptr) return;
  const CTunnelRelay::Pumped pumped = m_relay.PumpToServer(*client, *m_server);
  if (pumped.moved > 0) m_context.CountBytesSent(pumped.moved, m_current.internal, true);
  if (pumped.destinationFailed) OnServerSendFailed(*m_server, pumped.error);
}

void CHttpProxyConnection::OnServerData(CHttpServerSocket& socket, const char* data, int length) {
  if (&socket != m_server.get()) return;
  m_context.CountBytesReceived(static_cast<uint64_t>(length), m_current.internal, m_current.connect);
  if (ClientSocket() == nullptr && m_phase != ConnectionPhase::kFetchingForOthers) {
    ReleaseServer();
    return;
  }
  TakeResponseBytes(std::string_view(data, static_cast<size_t>(length)));
  if (m_server && ClientSocket() != nullptr && ClientSocket()->QueuedBytes() > kPauseAboveBytes &&
      !m_server->IsReceivePaused()) {
    m_server->PauseReceive();
    ResumeWhenDrained();
  } else if (m_server && !m_server->IsReceivePaused() && ShouldYield()) {
    m_server->PauseReceive();
    YieldWhileBusy();
  }
}

bool CHttpProxyConnection::ShouldYield() {
  if (!m_current.internal || m_phase == ConnectionPhase::kRelaying || Host().IsShuttingDown() ||
      m_context.IsLineIdle())
    return false;
  CHttpRequestList* list = m_context.RequestList();
  return list != nullptr && list->AllPrefetch(*m_request);
}

void CHttpProxyConnection::YieldWhileBusy() {
  if (!m_timerContext) m_timerContext = std::make_unique<QObject>();
  QTimer::singleShot(kYieldCheckMs, m_timerContext.get(), [this] {
    if (!m_server || !m_server->IsReceivePaused()) return;
    if (ShouldYield()) {
      YieldWhileBusy();
      return;
    }
    m_server->ResumeReceive();
  });
}

void CHttpProxyConnection::ResumeWhenDrained() {
  m_current.pausedForBrowser = true;
  if (CHttpClientSocket* client = ClientSocket()) {
    client->NotifyWhenBelow(kResumeBelowBytes);
  } else {
    ResumeServerAfterDrain();
  }
}

void CHttpProxyConnection::ResumeServerAfterDrain() {
  if (!m_current.pausedForBrowser) return;
  m_current.pausedForBrowser = false;
  if (m_server && m_server->IsReceivePaused()) m_server->ResumeReceive();
}

void CHttpProxyConnection::InvalidateAfter(std::string_view responseHead) {
  const int32_t status = GetStatus(responseHead);
  // Only a non-error answer says the change happened.
  if (status < 200 || status >= 400) return;
  if (const std::shared_ptr<CHttpCache> cache = m_context.Cache())
    cache->Invalidate(*m_request, responseHead);
}

void CHttpProxyConnection::NoteRelayedHead(std::string_view bytes) {
  if (m_current.relayedHeadRead) return;
  m_current.relayedHead.append(bytes.substr(0, CResponseIntake::kMaxHeldResponseBytes));
  const std::ptrdiff_t end = FindHeaderEnd(m_current.relayedHead);
  if (end < 0 && m_current.relayedHead.size() < CResponseIntake::kMaxHeldResponseBytes) return;
  m_current.relayedHeadRead = true;
  if (end > 0) InvalidateAfter(std::string_view(m_current.relayedHead).substr(0, static_cast<size_t>(end)));
  m_current.relayedHead = std::string();
}

void CHttpProxyConnection::TakeResponseBytes(std::string_view bytes) {
  if (m_phase == ConnectionPhase::kRelaying && !m_current.connect && IsUnsafeMethod(m_request->m_method))
    NoteRelayedHead(bytes);
  if (m_phase == ConnectionPhase::kRelaying || m_current.connect) {
    if (ClientSocket() != nullptr) m_context.ResponseToBrowser(*m_request, *ClientSocket(), false);
    SendToClient(bytes);
    return;
  }
  if (std::as_const(m_intake)->IsBegun()) {
    // On a kept connection bytes past the announced length would start the browser's next
    // answer: they are no part of this one. On a kept server connection they would pass for
    // the next request's answer: that connection is not kept.
    if (m_current.keepingAlive || m_current.serverKeeps) {
      const int64_t left = HasNoBody(m_intake->Response())
                               ? 0
                               : m_intake->Response().m_contentLength - m_intake->Transferred();
      if (static_cast<int64_t>(bytes.size()) > left) m_current.serverOverran = true;
      bytes = bytes.substr(
          0, static_cast<size_t>(std::clamp<int64_t>(left, 0, static_cast<int64_t>(bytes.size()))));
      if (bytes.empty()) return;
    }
    m_intake->AddTransferred(static_cast<int64_t>(bytes.size()));
    PassChunk(bytes);
    return;
  }
  // The first chunk holds the whole header block, unless the server sends something that
  // is not one.
  std::string first;
  if (m_intake->Hold(bytes, &first)) BeginResponse(first);
}

void CHttpProxyConnection::BeginResponse(std::string_view first) {
  const std::string& requestBytes =
      m_current.unconditionalBytes.empty() ? m_current.bytes : m_current.unconditionalBytes;
  m_intake->Begin(first, m_current.connectAddress, *m_request, m_current.internal, m_context.Cache(),
                  {requestBytes, m_current.sentAt});
  const CHttpHeader& response = m_intake->Response();
  if (IsUnsafeMethod(m_request->m_method)) InvalidateAfter(first);
  m_current.serverKeeps = AsksServerToKeep() && m_server && ServerKeepsConnection(first, response) &&
                          (HasNoBody(response) || response.m_contentLength >= 0);
  if (response.m_headerLength > 0 && IsShareable()) {
    // Tells whether the next requests for the URL may wait for one fetch.
    if (CHttpRequestList* list = m_context.RequestList())
      list->NoteAnswer(*m_request, !CResponseIntake::IsForOneBrowser(response));
  }
  if (response.m_status == 304) {
    const std::shared_ptr<CHttpCache> cache = m_context.Cache();
    if (cache) {
      CHttpHeader touched = *m_request;
      // Only the answer to the engine's own validators speaks for the stored copy's header.
      const bool revalidating = m_phase == ConnectionPhase::kRevalidating;
      const std::ptrdiff_t end = FindHeaderEnd(first);
      cache->Touch(touched,
                   revalidating && end > 0 ? first.substr(0, static_cast<size_t>(end)) : std::string_view(),
                   m_current.sentAt);
    }
    if (m_phase == ConnectionPhase::kRevalidating) {
      // The copy is current: the browser gets it (or its own 304), not the server's answer.
      Advance(PhaseEvent::kCopyConfirmed);
      m_current.parkServer = m_current.serverKeeps;
      ReleaseServer();
      if (ServeFromCache(false)) return;
      // The copy went away meanwhile: ask again, unconditionally.
      m_current.bytes = m_current.unconditionalBytes;
      ResetResponse();
      m_current.retries = 0;
      Advance(PhaseEvent::kFetchAgain);
      ConnectToTarget();
      return;
    }
  }
  PassChunk(first);
}

void CHttpProxyConnection::PassChunk(std::string_view chunk) {
  m_intake->Pass(chunk, *m_request);
  if (OwnsSharedEntry()) {
    if (CHttpRequestList* list = m_context.RequestList()) list->AddChunk(*this, chunk);
  }
  // Once its announced length has arrived the copy is kept before the browser has its last
  // byte: the browser's next request (it may come before the server closes) finds it.
  if (m_intake->HasAllAnnounced()) EndResponse(true);
  // So is the fetch let go once the answer is whole: a request that comes as soon as the
  // browser has the last byte must not join a fetch that has nothing more to give (what
  // those that joined need is stored already).
  if (m_server && IsAnswerWhole()) {
    m_fetchComplete = true;
    LeaveShared();
  }
  // The engine's own fetches that are not to be stored get the bytes as they came.
  if (m_request->IsDontStore()) {
    if (m_intake->Response().m_chunkIndex == 0 && ClientSocket() != nullptr)
      m_context.ResponseToBrowser(*m_request, *ClientSocket(), false);
    SendToClient(chunk);
  } else {
    SendResponseChunk();
  }
  m_progress.Report(*m_request, ClientSocket());
  if (!m_server || !IsAnswerWhole()) return;
  if (m_current.serverKeeps) {
    EndAnswerOnKeptServer();
  } else if (m_current.keepingAlive) {
    EndKeptForward();
  }
}

void CHttpProxyConnection::SendResponseChunk() {
  CHttpClientSocket* client = ClientSocket();
  if (client == nullptr) return;
  CHttpHeader& response = m_intake->Response();
  const int32_t index = response.m_currentChunkIndex;
  response.m_chunkIndex = index;
  if (index == 0) m_context.ResponseToBrowser(*m_request, *client, response.IsText());
  if (index == 0 && (m_phase == ConnectionPhase::kFetching || m_phase == ConnectionPhase::kRevalidating) &&
      MayKeepForwarded(response, *client)) {
    SendKeptHead(*client, response.m_currentChunk, HasNoBody(response) ? 0 : response.m_contentLength);
    return;
  }
  if (index == 0 && m_current.serverKeeps) {
    SendHeadSayingClose(*client, response);
    return;
  }
  if (client->SendBody(*m_request, response, response.IsText(), index == 0) < 0) ReleaseServer();
}

bool CHttpProxyConnection::MayKeepForwarded(const CHttpHeader& response,
                                            const CHttpClientSocket& client) const {
  if (!m_current.browserAsksKeepAlive || m_current.pipelined ||
      m_keptAnswers >= proxy_bounds::kMaxKeptAnswers || !m_server)
    return false;
  // A HEAD's answer, a 204 and a 304 end with their header block, whatever length they
  // announce.
  if (response.m_headerLength <= 0 || (response.m_contentLength < 0 && !HasNoBody(response))) return false;
  if (client.FiltersBody(response)) return false;
  // The engine asks in HTTP/1.0, so a server should never frame its answer itself; one that
  // does is left to the close.
  const std::string_view head = response.m_currentChunk.substr(
      0, std::min(response.m_currentChunk.size(), static_cast<size_t>(response.m_headerLength)));
  std::string encoding;
  return !GetFieldValue("Transfer-Encoding:", head, &encoding);
}

void CHttpProxyConnection::SendKeptHead(CHttpClientSocket& client, std::string_view chunk,
                                        int64_t contentLength) {
  m_current.keepingAlive = true;
  std::string rewritten(chunk);
  // What the server said of its own connection is not what the browser's does.
  RemoveHeaderLine("Connection:", rewritten);
  RemoveHeaderLine("Proxy-Connection:", rewritten);
  RemoveHeaderLine("Keep-Alive:", rewritten);
  const std::ptrdiff_t end = FindHeaderEnd(rewritten);
  if (end >= 2) rewritten.insert(static_cast<size_t>(end) - 2, "Connection: keep-alive\r\n");
  // What came past the announced body is no part of this answer (see TakeResponseBytes).
  const size_t whole = static_cast<size_t>(FindHeaderEnd(rewritten) + contentLength);
  if (rewritten.size() > whole) rewritten.resize(whole);
  SendPromptly(client);
  if (client.Send(rewritten) < 0) {
    m_current.keepingAlive = false;
    ReleaseServer();
  }
}

void CHttpProxyConnection::SendHeadSayingClose(CHttpClientSocket& client, CHttpHeader& response) {
  std::string rewritten(response.m_currentChunk);
  RemoveHeaderLine("Connection:", rewritten);
  RemoveHeaderLine("Proxy-Connection:", rewritten);
  RemoveHeaderLine("Keep-Alive:", rewritten);
  const std::ptrdiff_t end = FindHeaderEnd(rewritten);
  if (end >= 2) rewritten.insert(static_cast<size_t>(end) - 2, "Connection: close\r\n");
  // The chunk goes as the browser sees it (the filter reads its body from the new head's
  // end); the response keeps what the server sent.
  const std::string_view sent = response.m_currentChunk;
  const int32_t headerLength = response.m_headerLength;
  response.m_currentChunk = rewritten;
  if (end >= 2) response.m_headerLength = static_cast<int32_t>(FindHeaderEnd(rewritten));
  const int result = client.SendBody(*m_request, response, response.IsText(), true);
  response.m_currentChunk = sent;
  response.m_headerLength = headerLength;
  if (result < 0) ReleaseServer();
}

bool CHttpProxyConnection::IsAnswerUnderWay() const {
  switch (m_phase) {
    case ConnectionPhase::kResolving:
    case ConnectionPhase::kFetching:
    case ConnectionPhase::kRevalidating:
    case ConnectionPhase::kServingCache:
    case ConnectionPhase::kJoined:
      return true;
    default:
      return false;
  }
}

void CHttpProxyConnection::EndKeptForward() {
  m_keptAlive = !m_current.pipelined;
  m_keptSince = tz::Tick();
  ++m_keptAnswers;
  NoteBrowserKept();
  m_fetchComplete = true;
  Advance(PhaseEvent::kKeptAnswerEnded);
  LeaveShared();
  ReleaseServer();
  ResetResponse();
  // A browser that waits for its next request needs no close check.
  if (!KeepsBrowserAlive(tz::Tick())) RequestCloseClientIfGone();
}

void CHttpProxyConnection::SendPromptly(CHttpClientSocket& client) {
  if (m_noDelay) return;
  // An answer's last write must not wait for the browser's acknowledgement of the one
  // before it (which a browser delays, waiting to answer): on a connection that stays
  // open no close pushes it out.
  const int on = 1;
  m_noDelay = ::setsockopt(client.Handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0;
}

void CHttpProxyConnection::EndResponse(bool orderlyClose) {
  if (!m_intake.IsMade()) return;
  if (m_intake->End(*m_request, orderlyClose)) m_context.FinishResponse(*m_request, m_intake->Response());
}

void CHttpProxyConnection::ResetResponse() {
  if (!m_intake.IsMade()) return;
  EndResponse(false);
  m_intake->Reset();
}

void CHttpProxyConnection::OnServerClosed(CHttpServerSocket& socket, int error) {
  if (&socket != m_server.get()) return;
  if (RetryOnNewServer(socket)) return;
  switch (m_phase) {
    case ConnectionPhase::kRelaying:
      // What the splice still holds goes to the browser first; a browser that cannot take
      // it has ended the relay already.
      EndSplice();
      if (!m_server) {
        RequestCloseClientIfGone();
        return;
      }
      break;
    case ConnectionPhase::kFetching:
    case ConnectionPhase::kRevalidating:
    case ConnectionPhase::kFetchingForOthers:
      // Whatever never completed a header block goes to the browser as it came. Taking it
      // may end this server side (a revalidation answered, a browser that is gone).
      if (!std::as_const(m_intake)->IsBegun()) {
        const std::string held = m_intake->TakeHeld();
        if (!held.empty()) BeginResponse(held);
        if (&socket != m_server.get()) return;
      }
      break;
    default:
      // No other phase has a server socket.
      break;
  }
  Advance(PhaseEvent::kServerEnded);
  EndResponse(error == 0);
  m_fetchComplete = error == 0 && (m_intake->Response().m_contentLength < 0 ||
                                   m_intake->Transferred() >= m_intake->Expected());
  LeaveShared();
  ReleaseServer();
  RequestCloseClientIfGone();
}

void CHttpProxyConnection::OnServerSendFailed(CHttpServerSocket& socket, int error) {
  if (&socket != m_server.get()) return;
  if (RetryOnNewServer(socket)) return;
  if (!socket.IsConnected()) {
    ReportFailure(proxy_pages::kUnableToConnectServerSocket, kErrorCannotConnectServer, error);
    return;
  }
  // Once the server answered, the browser has its bytes: just end the response.
  Advance(PhaseEvent::kServerDropped);
  ReleaseServer();
  RequestCloseClientIfGone();
}

void CHttpProxyConnection::OnServerSwept(CHttpServerSocket& socket) {
  if (&socket != m_server.get()) return;
  Advance(PhaseEvent::kServerDropped);
  ReleaseServer();
  RequestCloseClientIfGone();
}

void CHttpProxyConnection::CheckServerSilence(uint32_t now) {
  if (!m_server || !m_server->IsSilentFor(now, proxy_bounds::kServerSilenceMs)) return;
  // Relayed bytes (a tunnel, the answer to a POST) go to the browser as they come.
  const bool answerBegun =
      std::as_const(m_intake)->IsBegun() || (m_current.tunnelLocal && m_server->IsConnected()) ||
      ((m_phase == ConnectionPhase::kRelaying || m_current.connect) && m_server->HasReceived());
  if (!answerBegun) {
    ReportFailure(proxy_pages::kUnableToConnectServerSocket, kErrorCannotConnectServer, tz::kWsaeTimedOut);
    return;
  }
  // Part of the answer is out: the browser must see it fail, not end like a whole one.
  // Letting the browser socket go ends the rest (the server side, a shared fetch).
  Advance(PhaseEvent::kServerDropped);
  if (CHttpClientSocket* client = ClientSocket()) {
    client->Abort();
    DeleteClientSocket();
    return;
  }
  // The browser left and the fetch went on for those who share it: leaving it tells them
  // (the list hands it on), so that none waits for bytes that will never come.
  LeaveShared();
  ReleaseServer();
  RequestDelete();
}

bool CHttpProxyConnection::KeepsBrowserAlive(uint32_t now) const {
  // A browser that ended its side sends nothing more.
  const CHttpClientSocket* client = ClientSocket();
  return m_keptAlive && m_phase == ConnectionPhase::kIdle && !m_server && client != nullptr &&
         !client->HasPeerClosed() && tz::TickDiff(now, m_keptSince) < proxy_bounds::kKeepAliveIdleMs;
}

void CHttpProxyConnection::ReleaseServer() {
  if (!m_server) return;
  EndSplice();
  if (!m_server) return;
  EndResponse(false);
  // Only a connection whose answer ended exactly where it said is fit for the next request.
  const CResponseIntake& intake = *std::as_const(m_intake);
  const bool park =
      std::exchange(m_current.parkServer, false) && m_current.serverKeeps && !m_current.serverOverran &&
      intake.IsBegun() &&
      intake.Transferred() == (HasNoBody(intake.Response()) ? 0 : intake.Response().m_contentLength) &&
      m_server->IsConnected() && m_server->QueuedBytes() == 0 && !m_server->IsReceivePaused() &&
      Thread() != nullptr && !Host().IsShuttingDown();
  if (park) {
    CKeptServerSockets& kept = Thread()->KeptServers();
    const uint32_t now = tz::Tick();
    kept.NoteBrowsers(Thread()->ServedCount(), now);
    m_server->Park(kept);
    kept.Park(KeptServerKey(m_current.connectAddress, m_current.connectPort), std::move(m_server), now);
    return;
  }
  m_server->ForgetConnection();
  // A server that said it keeps the connection waits for this side to end it.
  if (m_current.serverKeeps) {
    CloseAbortively(*m_server);
  } else {
    m_server->ShutdownAndClose();
  }
  m_retired.push_back(std::move(m_server));
}

void CHttpProxyConnection::DropRetired() {
  m_retired.clear();
}

void CHttpProxyConnection::DeleteSockets() {
  CHttpProxyConnectionBase::DeleteSockets();
  ReleaseServer();
}

void CHttpProxyConnection::OnClientSocketGone() {
  // Nothing is held back for a browser that has gone, nor looked up for it.
  CancelNameLookup();
  ResumeServerAfterDrain();
  m_progress.End(*std::as_const(m_request), ClientSocket());
  // The fetch is not abandoned while other browsers share it: they get the whole document,
  // and the cache stores it, as if this browser had stayed.
  CHttpRequestList* list = m_context.RequestList();
  if (m_server && m_phase != ConnectionPhase::kJoined && m_phase != ConnectionPhase::kRelaying &&
      OwnsSharedEntry() && list != nullptr && list->HasOtherMembers(*this)) {
    Advance(PhaseEvent::kBrowserLeftWhileShared);
    return;
  }
  LeaveShared();
  Advance(PhaseEvent::kBrowserLeft);
  ReleaseServer();
  RequestDelete();
}
