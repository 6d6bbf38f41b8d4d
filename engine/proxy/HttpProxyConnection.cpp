#include "engine/proxy/HttpProxyConnection.h"

#include <arpa/inet.h>
#include <unistd.h>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/control/shared/SocketErrorText.h"
#include "engine/proxy/HttpCache.h"
#include "engine/proxy/HttpClientSocket.h"
#include "engine/proxy/HttpDate.h"
#include "engine/proxy/HttpHeaderText.h"
#include "engine/proxy/HttpProxyConnectionThread.h"
#include "engine/proxy/HttpRequestList.h"
#include "engine/proxy/HttpServerSocket.h"
#include "engine/proxy/ProxyBounds.h"
#include "engine/proxy/ProxyConnectionContext.h"
#include "engine/proxy/ProxyErrorPages.h"
#include "engine/proxy/ProxyHost.h"
#include "engine/proxy/TunnelSplice.h"
#include "platform/core/Clock.h"
#include "platform/net/SocketError.h"

namespace {

constexpr std::string_view kTunnelEstablished = "HTTP/1.0 200 Connection established\r\n\r\n";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && FindNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

// The three words of a request line; false when it does not have them.
struct RequestLine {
  std::string_view method;
  std::string_view target;
  std::string_view version;
};

bool SplitRequestLine(std::string_view line, RequestLine* out) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return false;
  const size_t last = line.rfind(' ');
  if (last == first) return false;
  out->method = line.substr(0, first);
  out->target = TrimBlanks(line.substr(first + 1, last - first - 1));
  out->version = line.substr(last + 1);
  if (out->target.empty() || !StartsWithNoCase(out->version, "HTTP/")) return false;
  for (char c : out->method) {
    if (c <= ' ' || c >= 127) return false;
  }
  return true;
}

bool IsRetriedConnectError(int error) {
  return error == tz::kWsaeNetUnreach || error == tz::kWsaeTimedOut || error == tz::kWsaeConnRefused ||
         error == tz::kWsaeHostUnreach;
}

// A copy of the record for other threads to read: the fields as they are (a record's own
// copy writes and reads them back through an archive), without the current chunk, which
// points into this thread's buffers.
std::unique_ptr<CHttpHeader> SnapshotOf(const CHttpHeader& request) {
  auto snapshot = std::make_unique<CHttpHeader>();
  static_cast<HttpHeaderFields&>(*snapshot) = request;
  snapshot->m_currentChunk = {};
  snapshot->SetObjectId(request.GetObjectId());
  return snapshot;
}

// An answer meant for one browser alone: it sets a cookie, or says private or no-store.
bool IsForOneBrowser(const CHttpHeader& response) {
  return response.m_hasCookie || response.m_noStore;
}

// A browser's dotted address (the engine's own clients are named "0.0.0.1" and "0").
bool IsBrowserAddress(const std::string& text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) != 0;
}

uint32_t Clamp32(int64_t value) {
  return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

// A copy being sent from the cache: its file stays open and every chunk is read from it, so
// the answer is the copy the first chunk came from, whole, even when a newer copy replaces
// it or it is evicted meanwhile.
struct CHttpProxyConnection::CachedAnswer {
  std::shared_ptr<CHttpCacheEntry> document;
  int fd = -1;
  int32_t next = 1;
  ~CachedAnswer() {
    if (fd >= 0) ::close(fd);
  }
};

bool CHttpProxyConnection::IsCacheableStatus(int32_t status, bool internal) {
  return status == 200 || (status == 404 && !internal) || status == 301 || status == 302;
}

CHttpProxyConnection::CHttpProxyConnection(CProxyHost& host, CHttpProxyConnectionThread* thread,
                                           CProxyConnectionContext& context)
    : CHttpProxyConnectionBase(host, thread), m_context(context) {
  if (ClientSocket() != nullptr) ClientSocket()->SetHtmlFilter(m_context.HtmlFilter());
}

CHttpProxyConnection::~CHttpProxyConnection() {
  // First, while this object is whole: other threads' notices may still reach it.
  LeaveShared();
  m_timerContext.reset();
  m_cachedAnswer.reset();
  EndResponse(false);
  AnnounceEnd();
  if (m_server) {
    m_server->ForgetConnection();
    m_server.reset();
  }
  m_retired.clear();
}

std::string CHttpProxyConnection::PrepareRequest(std::string_view block, bool originForm) {
  const std::ptrdiff_t headerEnd = FindHeaderEnd(block);
  const std::string_view header = headerEnd < 0 ? block : block.substr(0, static_cast<size_t>(headerEnd));
  const std::string_view body =
      headerEnd < 0 ? std::string_view() : block.substr(static_cast<size_t>(headerEnd));

  // Split the header into lines, whatever line ends the browser used.
  std::vector<std::string_view> lines;
  std::string_view rest = header;
  while (!rest.empty()) {
    const std::ptrdiff_t end = FindLineEnd(rest);
    if (end < 0) {
      lines.push_back(rest);
      break;
    }
    lines.push_back(rest.substr(0, static_cast<size_t>(end)));
    size_t skip = static_cast<size_t>(end) + 1;
    if (rest[static_cast<size_t>(end)] == '\r' && skip < rest.size() && rest[skip] == '\n') ++skip;
    rest.remove_prefix(skip);
  }
  if (lines.empty()) return std::string();
  RequestLine line;
  if (!SplitRequestLine(lines[0], &line)) return std::string();
  const bool connect = line.method == "CONNECT";

  std::string out;
  out.reserve(block.size() + 32);
  if (connect) {
    out.append(lines[0]);
  } else {
    std::string_view target = line.target;
    if (originForm) {
      const size_t scheme = target.find("://");
      if (scheme != std::string_view::npos) {
        const size_t slash = target.find('/', scheme + 3);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      }
    }
    out.append(line.method).append(" ").append(target).append(" HTTP/1.0");
  }
  out += "\r\n";
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view field = lines[i];
    if (field.empty()) continue;
    if (StartsWithNoCase(field, "Proxy-Connection:") || StartsWithNoCase(field, "Tz-")) continue;
    if (!connect && (StartsWithNoCase(field, "Connection:") || StartsWithNoCase(field, "Keep-Alive:")))
      continue;
    out.append(field).append("\r\n");
  }
  if (!connect) out += "Connection: close\r\n";
  out += "\r\n";
  out.append(body);
  return out;
}

int CHttpProxyConnection::OnRequest(const char* data, int length, CHttpClientSocket& socket) {
  if (length < 0 || (data == nullptr && length > 0)) return -1;
  DropRetired();
  const std::string_view bytes(data, static_cast<size_t>(length));

  if (m_passThrough) {
    // A body ends where its length says: what a browser sends after it is no part of this
    // request and never reaches the server unchecked.
    std::string_view relayed = bytes;
    if (m_bodyLeft >= 0) {
      relayed = bytes.substr(0, static_cast<size_t>(std::min<int64_t>(m_bodyLeft, length)));
      m_bodyLeft -= static_cast<int64_t>(relayed.size());
    }
    if (m_server && !relayed.empty()) {
      m_context.CountBytesSent(relayed.size(), m_internal, m_connect);
      if (!m_server->SendBytes(relayed)) OnServerSendFailed(*m_server, m_server->GetLastError());
    }
    return length;
  }

  // A new request.
  m_awaitingRequest = false;
  AnnounceEnd();
  LeaveShared();
  ReleaseServer();
  m_cachedAnswer.reset();
  ResetResponse();
  m_clientAddress = socket.GetPeerAddress();
  m_connect = m_tunnelLocal = m_serverClosed = m_revalidating = false;
  m_retries = 0;
  m_internal = socket.IsInternal();

  const std::ptrdiff_t headerEnd = FindHeaderEnd(bytes);
  const std::string_view header = headerEnd < 0 ? bytes : bytes.substr(0, static_cast<size_t>(headerEnd));
  if (header.find('\0') != std::string_view::npos) {
    AnswerBadRequest();
    return length;
  }
  m_request.Parse(bytes,
                  m_internal ? CHttpHeader::PrivateFields::kRead : CHttpHeader::PrivateFields::kIgnore);
  uint32_t kind = 0;
  if (m_request.IsPrefetchRequest()) kind |= kKindPrefetch;
  if (m_request.IsScheduledRequest()) kind |= kKindScheduled;
  SetRequestKind(kind);
  m_request.m_connectionId = ConnectionId();
  m_request.m_clientAddress = m_clientAddress;

  const std::ptrdiff_t lineEnd = FindLineEnd(header);
  RequestLine line;
  if (!SplitRequestLine(lineEnd < 0 ? header : header.substr(0, static_cast<size_t>(lineEnd)), &line)) {
    AnswerBadRequest();
    return length;
  }
  m_connect = line.method == "CONNECT";
  if (m_connect) {
    // "host:port", the port required and in range.
    const size_t colon = line.target.rfind(':');
    int64_t port = 0;
    if (colon == std::string_view::npos || colon == 0 || !ReadDecimal(line.target.substr(colon + 1), &port) ||
        port <= 0 || port > 65535 ||
        line.target.substr(colon + 1).find_first_not_of("0123456789") != std::string_view::npos) {
      AnswerBadRequest();
      return length;
    }
    m_targetHost = ToLowerAscii(line.target.substr(0, colon));
    m_targetPort = static_cast<int32_t>(port);
  } else {
    m_targetHost = m_request.m_host;
    m_targetPort = m_request.m_port;
    const bool httpScheme = !m_request.m_absolute || m_request.m_scheme == "http://";
    if (m_targetHost.empty() || m_targetPort <= 0 || m_targetPort > 65535 ||
        (!httpScheme && !m_context.IsUpstreamProxyUsed(CProxyConnectionContext::kSchemeHttp))) {
      AnswerBadRequest();
      return length;
    }
  }

  // What follows the header block: a tunnel's first bytes, a body up to its length. Anything
  // beyond (a second request in the same write) is dropped, never forwarded unchecked; the
  // connection then ends with this request's answer.
  const size_t blockEnd = headerEnd < 0 ? bytes.size() : static_cast<size_t>(headerEnd);
  std::string_view after = bytes.substr(blockEnd);
  m_bodyLeft = -1;
  m_tunnelEarly.clear();
  if (!m_connect) {
    const int64_t announced = m_request.m_contentLength;
    const bool unbounded = announced < 0 && m_request.m_method == "POST";
    if (!unbounded) {
      const int64_t body = std::max<int64_t>(announced, 0);
      after =
          after.substr(0, static_cast<size_t>(std::min<int64_t>(body, static_cast<int64_t>(after.size()))));
      m_bodyLeft = body - static_cast<int64_t>(after.size());
    }
  }
  m_requestBytes = PrepareRequest(bytes.substr(0, blockEnd + after.size()),
                                  !m_context.IsUpstreamProxyUsed(CProxyConnectionContext::kSchemeHttp));
  if (m_requestBytes.empty()) {
    AnswerBadRequest();
    return length;
  }
  m_announced = m_context.RequestStarted(m_request, socket);
  m_progressReported = false;
  if (m_announced != 0) socket.SetRequestInProgress(SnapshotOf(m_request));
  if (!DecideTarget()) return length;
  if (!m_tunnelLocal && ServeFromCache(true)) return length;
  if (IsShareable()) {
    CHttpRequestList* list = m_context.RequestList();
    if (list != nullptr && !list->Join(*this, m_request, m_requestBytes)) {
      // Another connection fetches it: this one copies what it passes on.
      m_joined = true;
      m_nextSharedChunk = 0;
      m_context.CountBytesSent(0, m_internal, false);
      return length;
    }
  }
  ConnectToTarget();
  return length;
}

bool CHttpProxyConnection::DecideTarget() {
  const bool upstream = m_context.IsUpstreamProxyUsed(CProxyConnectionContext::kSchemeHttp);
  m_passThrough = false;
  if (m_connect) {
    // Either way the browser's bytes go on raw; without an upstream proxy the engine opens
    // the tunnel itself.
    m_passThrough = true;
    m_tunnelLocal = !upstream;
  } else if (m_request.m_method == "POST") {
    m_passThrough = true;
  }

  const CProxyConnectionContext::Resolved resolved = m_context.ResolveWithVerdict(m_targetHost);
  const std::string url = m_request.GetUrl();
  bool blocked = resolved.blocked;
  bool checkCategory = true;
  if (!blocked) blocked = m_context.MatchBannedUrl(url);
  if (blocked) {
    blocked = !m_context.MatchApprovedUrl(url);
    checkCategory = !blocked;
  }
  if (checkCategory && !m_context.IsUrlAllowedByCategory(url)) blocked = true;
  // This machine's own services are not reachable through the proxy from elsewhere, and
  // the proxy's own port never (a request to itself would loop).
  if (resolved.known && m_context.IsLocalAddress(resolved.dotted)) {
    // A fetch the engine makes for a browser on another machine keeps that browser's ban.
    const std::string& subject = m_internal && IsBrowserAddress(m_request.m_precacheClient)
                                     ? m_request.m_precacheClient
                                     : m_clientAddress;
    if (!m_context.IsLocalAddress(subject) || m_context.IsProxyPort(m_targetPort)) blocked = true;
  }
  if (blocked) {
    m_passThrough = m_tunnelLocal = false;
    AnswerWithPage(proxy_pages::BuildErrorResponse(403, proxy_pages::kBannedSite, std::string(),
                                                   m_context.GetSysAdminText(), m_context.GetVersionText(),
                                                   m_context.Now()));
    return false;
  }

  if (upstream) {
    const std::string name = m_context.GetUpstreamProxyName(CProxyConnectionContext::kSchemeHttp);
    const CProxyConnectionContext::Resolved proxy = m_context.ResolveWithVerdict(name);
    m_connectAddress = proxy.known ? proxy.dotted : name;
    m_connectPort = m_context.GetUpstreamProxyPort(CProxyConnectionContext::kSchemeHttp);
    m_request.m_serverAddress = m_targetHost;
    if (!proxy.known) {
      ReportFailure(proxy_pages::kUnableToConnectServerSocket, kErrorCannotConnectServer,
                    tz::kWsaeHostUnreach);
      return false;
    }
  } else {
    m_connectAddress = resolved.known ? resolved.dotted : m_targetHost;
    m_connectPort = m_targetPort;
    if (!resolved.known) {
      ReportFailure(proxy_pages::kUnableToConnectServerSocket, kErrorCannotConnectServer,
                    tz::kWsaeHostUnreach);
      return false;
    }
    m_request.m_serverAddress = resolved.dotted;
  }

  if (m_tunnelLocal) {
    // The browser may send its first tunnel bytes with the request: they follow the
    // "established" answer once the server is connected.
    const std::ptrdiff_t end = FindHeaderEnd(m_requestBytes);
    if (end >= 0) m_tunnelEarly = m_requestBytes.substr(static_cast<size_t>(end));
    m_requestBytes.clear();
  }
  return true;
}

void CHttpProxyConnection::ConnectToTarget() {
  if (!m_context.DialBeforeConnect(m_request)) {
    // A failed dial is not retried.
    ReportFailure(proxy_pages::kUnableToConnectServerSocket, kErrorCannotConnectServer, tz::kWsaeNotConn);
    return;
  }
  m_server = std::make_unique<CHttpServerSocket>(*this);
  m_serverClosed = false;
  m_context.BeforeConnect(m_connectAddress, m_connectPort, m_retries);
  bool createFailed = false;
  const int error = m_server->Start(m_connectAddress, static_cast<unsigned>(m_connectPort), &createFailed);
  if (createFailed) {
    ReportFailure(proxy_pages::kUnableToCreateServerSocket, kErrorCannotCreateServer, error);
    return;
  }
  if (error != 0) {
    HandleConnectFailure(error);
    return;
  }
  if (!m_requestBytes.empty()) {
    m_context.CountBytesSent(m_requestBytes.size(), m_internal, m_connect);
    m_server->SendBytes(m_requestBytes);
  }
}

void CHttpProxyConnection::HandleConnectFailure(int error) {
  if (IsRetriedConnectError(error) && m_retries < kMaxRetries) {
    ++m_retries;
    ReleaseServer();
    ConnectToTarget();
    return;
  }
  ReportFailure(proxy_pages::kUnableToConnectServerSocket, kErrorCannotConnectServer, error);
}

void CHttpProxyConnection::ReportFailure(const char* format, ErrorKind kind, int error) {
  const std::string text = proxy_pages::FormatHostPort(format, m_connectAddress, true, m_connectPort);
  Host().ReportError(kind, error, text);
  const std::string extra = error != 0 ? ::GetErrorText(error) : std::string();
  m_passThrough = m_tunnelLocal = false;
  AnswerWithPage(proxy_pages::BuildErrorResponse(503, text, extra, m_context.GetSysAdminText(),
                                                 m_context.GetVersionText(), m_context.Now()));
}

void CHttpProxyConnection::AnswerBadRequest() {
  m_passThrough = m_tunnelLocal = false;
  AnswerWithPage(proxy_pages::BuildErrorResponse(400, proxy_pages::kBadRequest, std::string(),
                                                 m_context.GetSysAdminText(), m_context.GetVersionText(),
                                                 m_context.Now()));
}

void CHttpProxyConnection::AnswerWithPage(const std::string& response) {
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
  if (!m_tunnelLocal) return;
  SendToClient(kTunnelEstablished);
  if (!m_tunnelEarly.empty() && m_server) {
    const std::string early = std::exchange(m_tunnelEarly, std::string());
    m_context.CountBytesSent(early.size(), m_internal, true);
    if (!m_server->SendBytes(early)) OnServerSendFailed(*m_server, m_server->GetLastError());
  }
}

bool CHttpProxyConnection::MaySplice() const {
  return m_connect && m_passThrough && m_server != nullptr && m_server->IsConnected() &&
         ClientSocket() != nullptr;
}

void CHttpProxyConnection::OnBulkFromBrowser() {
  if (m_toServer || !MaySplice()) return;
  auto splice = std::make_unique<CTunnelSplice>();
  if (splice->Open()) m_toServer = std::move(splice);
}

bool CHttpProxyConnection::OnBulkFromServer() {
  if (m_toBrowser) return true;
  if (!MaySplice()) return false;
  auto splice = std::make_unique<CTunnelSplice>();
  if (!splice->Open()) return false;
  m_toBrowser = std::move(splice);
  return true;
}

void CHttpProxyConnection::EndSplice() {
  if (!m_toBrowser && !m_toServer) return;
  std::string rest;
  if (m_toBrowser) m_toBrowser->Drain(rest);
  m_toBrowser.reset();
  m_toServer.reset();
  CHttpClientSocket* client = ClientSocket();
  if (client == nullptr) return;
  client->ResumeReceive();
  if (!rest.empty()) SendToClient(rest);
}

void CHttpProxyConnection::PumpToBrowser() {
  CHttpClientSocket* client = ClientSocket();
  if (!IsSplicedToBrowser() || client == nullptr) return;
  // What was queued for the browser (the tunnel's first answer, what was copied before the
  // splice) goes first; its send notice brings the pump back.
  if (client->HasQueuedData()) {
    m_server->PauseReceive();
    return;
  }
  uint64_t moved = 0;
  int error = 0;
  const CTunnelSplice::Wait wait = m_toBrowser->Pump(*m_server, *client, &moved, &error);
  if (moved > 0) {
    m_context.CountBytesReceived(moved, m_internal, true);
    m_context.ResponseToBrowser(m_request, *client, false);
    m_server->Touch();
    client->Touch();
  }
  switch (wait) {
    case CTunnelSplice::Wait::kDestination:
      m_server->PauseReceive();
      break;
    case CTunnelSplice::Wait::kDestinationFailed:
      ReleaseServer();
      RequestCloseClientIfGone();
      break;
    default:
      // The source's own notices tell of its end or failure.
      m_server->ResumeReceive();
      if (wait == CTunnelSplice::Wait::kSource && moved < CTunnelSplice::kBulkBytes) m_toBrowser.reset();
      break;
  }
}

void CHttpProxyConnection::PumpToServer() {
  CHttpClientSocket* client = ClientSocket();
  if (!IsSplicedFromBrowser() || client == nullptr) return;
  if (m_server->QueuedBytes() > 0) {
    client->PauseReceive();
    return;
  }
  uint64_t moved = 0;
  int error = 0;
  const CTunnelSplice::Wait wait = m_toServer->Pump(*client, *m_server, &moved, &error);
  if (moved > 0) {
    m_context.CountBytesSent(moved, m_internal, true);
    m_server->Touch();
    client->Touch();
  }
  switch (wait) {
    case CTunnelSplice::Wait::kDestination:
      client->PauseReceive();
      break;
    case CTunnelSplice::Wait::kDestinationFailed:
      OnServerSendFailed(*m_server, error);
      break;
    default:
      client->ResumeReceive();
      if (wait == CTunnelSplice::Wait::kSource && moved < CTunnelSplice::kBulkBytes) m_toServer.reset();
      break;
  }
}

void CHttpProxyConnection::OnServerData(CHttpServerSocket& socket, const char* data, int length) {
  if (&socket != m_server.get()) return;
  m_context.CountBytesReceived(static_cast<uint64_t>(length), m_internal, m_connect);
  if (ClientSocket() == nullptr && !m_fetchingForOthers) {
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
  if (!m_internal || m_passThrough || Host().IsShuttingDown() || m_context.IsLineIdle()) return false;
  CHttpRequestList* list = m_context.RequestList();
  return list != nullptr && list->AllPrefetch(m_request);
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

void CHttpProxyConnection::TakeResponseBytes(std::string_view bytes) {
  if (m_passThrough || m_connect) {
    if (ClientSocket() != nullptr) m_context.ResponseToBrowser(m_request, *ClientSocket(), false);
    SendToClient(bytes);
    return;
  }
  if (m_responseBegun) {
    m_transferred += static_cast<int64_t>(bytes.size());
    PassChunk(bytes);
    return;
  }
  // The first chunk holds the whole header block, unless the server sends something that
  // is not one.
  m_heldResponse.append(bytes);
  if (FindHeaderEnd(m_heldResponse) < 0 && GetStatus(m_heldResponse) <= 200 &&
      m_heldResponse.size() < kMaxHeldResponseBytes)
    return;
  const std::string first = std::move(m_heldResponse);
  m_heldResponse.clear();
  BeginResponse(first);
}

void CHttpProxyConnection::BeginResponse(std::string_view first) {
  m_responseBegun = true;
  m_response.Parse(first);
  m_response.m_serverAddress = m_connectAddress;
  if (m_response.m_headerLength > 0 && IsShareable()) {
    // Tells whether the next requests for the URL may wait for one fetch.
    if (CHttpRequestList* list = m_context.RequestList())
      list->NoteAnswer(m_request, !IsForOneBrowser(m_response));
  }
  const int64_t header = m_response.m_headerLength > 0 ? m_response.m_headerLength : 0;
  m_transferred = static_cast<int64_t>(first.size()) - std::min<int64_t>(header, first.size());
  m_expected = m_response.m_contentLength > 0 ? m_response.m_contentLength : 0;
  m_cacheable = m_response.m_headerLength > 0 && !m_request.IsDontStore() &&
                IsCacheableStatus(m_response.m_status, m_internal);
  m_storeCache = m_cacheable ? m_context.Cache() : nullptr;
  m_stillStoring = m_storeCache != nullptr;

  if (m_response.m_status == 304) {
    const std::shared_ptr<CHttpCache> cache = m_context.Cache();
    if (cache) {
      CHttpHeader touched = m_request;
      cache->Touch(touched);
    }
    if (m_revalidating) {
      // The copy is current: the browser gets it (or its own 304), not the server's answer.
      m_revalidating = false;
      ReleaseServer();
      if (ServeFromCache(false)) return;
      // The copy went away meanwhile: ask again, unconditionally.
      m_requestBytes = m_unconditionalBytes;
      ResetResponse();
      m_retries = 0;
      ConnectToTarget();
      return;
    }
  }
  PassChunk(first);
}

void CHttpProxyConnection::PassChunk(std::string_view chunk) {
  m_request.m_transferred = Clamp32(m_transferred);
  m_request.m_expected = Clamp32(m_expected);
  m_response.SetCurrentChunk(m_chunkCount, chunk);
  m_response.m_chunkIndex = m_chunkCount;
  ++m_chunkCount;
  if (m_stillStoring) {
    // Refused (out of order, not newer than the held copy) or not for the cache: the rest
    // of this response is not stored either; what was stored of it is ended at the end.
    if (m_storeCache->Store(m_request, m_response) == CHttpCache::kStored) {
      m_stored = true;
    } else {
      m_stillStoring = false;
    }
  }
  if (OwnsSharedEntry()) {
    if (CHttpRequestList* list = m_context.RequestList()) list->AddChunk(*this, chunk);
  }
  // The engine's own fetches that are not to be stored get the bytes as they came.
  if (m_request.IsDontStore()) {
    if (m_chunkCount == 1 && ClientSocket() != nullptr)
      m_context.ResponseToBrowser(m_request, *ClientSocket(), false);
    SendToClient(chunk);
  } else {
    SendResponseChunk();
  }
  ReportProgress();
}

void CHttpProxyConnection::SendResponseChunk() {
  CHttpClientSocket* client = ClientSocket();
  if (client == nullptr) return;
  const int32_t index = m_response.m_currentChunkIndex;
  m_response.m_chunkIndex = index;
  if (index == 0) m_context.ResponseToBrowser(m_request, *client, m_response.IsText());
  if (client->SendBody(m_request, m_response, m_response.IsText(), index == 0) < 0) ReleaseServer();
}

void CHttpProxyConnection::EndResponse(bool orderlyClose) {
  if (!m_stored || !m_storeCache) return;
  m_stored = false;
  // Without an announced length, an orderly close tells that everything arrived; a reset
  // or an abandoned response does not.
  if (m_response.m_contentLength < 0 && orderlyClose) m_expected = m_transferred;
  const bool commit = m_stillStoring && m_cacheable && m_expected > 0 && m_expected == m_transferred;
  m_stillStoring = false;
  const bool committed = m_storeCache->Finish(m_request, commit);
  m_storeCache.reset();
  if (committed) m_context.FinishResponse(m_request, m_response);
}

void CHttpProxyConnection::ResetResponse() {
  EndResponse(false);
  m_response = CHttpHeader();
  m_responseBegun = false;
  m_heldResponse.clear();
  m_chunkCount = 0;
  m_expected = m_transferred = 0;
  m_cacheable = m_stillStoring = m_stored = false;
  m_storeCache.reset();
}

bool CHttpProxyConnection::IsCopyStale(int64_t storedTime) {
  return tz::WallTime() - storedTime >= static_cast<int64_t>(m_context.GetCompMinutes()) * 60;
}

bool CHttpProxyConnection::ServeFromCache(bool revalidationAllowed) {
  m_revalidating = false;
  if (ClientSocket() == nullptr) {
    ReleaseServer();
    return true;
  }
  const std::shared_ptr<CHttpCache> cache = m_context.Cache();
  if (!cache) return false;
  // A scheduled fetch wants the whole document once the server said it has not changed.
  if (!revalidationAllowed && m_request.IsScheduledRequest()) m_request.m_hasIfModifiedSince = false;
  if (m_request.m_noCache) return false;

  // Most requests find nothing: that answer takes one look.
  std::shared_ptr<CHttpCacheEntry> document = cache->FindDocument(m_request);
  if (!document) return false;
  auto answer = std::make_unique<CachedAnswer>();
  answer->fd = cache->OpenDocument(m_request);
  // Without its open file a body could not be sent whole: the origin is asked instead.
  if (answer->fd < 0 && !document->IsMoved()) return false;
  answer->document = std::move(document);
  bool modified = true;
  std::string chunk;
  const bool hit = cache->Lookup(m_request, 0, &chunk, &modified, answer->fd);
  if (!hit && modified) return false;

  if (revalidationAllowed) {
    CompareMode mode = m_context.GetCompareMode();
    if (mode != kCompareEveryUse && !m_internal && m_request.m_hasPath &&
        m_context.MustAlwaysCheck(m_request.m_path))
      mode = kCompareEveryUse;
    if (mode == kCompareEveryUse ||
        (mode == kCompareAfterMinutes && IsCopyStale(m_request.m_cachedStoredTime))) {
      SendRevalidation();
      m_revalidating = true;
      return false;
    }
  }
  if (!modified) {
    SendNotModified();
    return true;
  }

  CHttpHeader cached(chunk);
  if (m_request.m_serverAddress.empty()) m_request.m_serverAddress = cached.m_serverAddress;
  if (!m_internal) m_context.CountCacheBytesRead(m_requestBytes.size());
  const int64_t header = cached.m_headerLength > 0 ? cached.m_headerLength : 0;
  m_expected = cached.m_contentLength > 0 ? cached.m_contentLength : 0;
  m_transferred = static_cast<int64_t>(chunk.size()) - std::min<int64_t>(header, chunk.size());
  m_request.m_expected = Clamp32(m_expected);
  m_request.m_transferred = Clamp32(m_transferred);
  m_passThrough = false;
  m_response = cached;
  m_responseBegun = true;
  m_response.SetCurrentChunk(0, chunk);
  m_chunkCount = 1;
  // The answer counts as this request's server side from its first byte on, so the browser
  // side is not taken for finished whenever its queue runs dry between two turns.
  m_cachedAnswer = std::move(answer);
  SendResponseChunk();
  m_context.CountCacheBytesSent(chunk.size(), m_internal);
  ReportProgress();
  if (cached.IsHtmlOrText()) m_context.PrefetchCachedPage(m_request, cached, chunk);
  // A prefetch or scheduled fetch only needs the start of the page.
  if (m_internal || ClientSocket() == nullptr || m_cachedAnswer->fd < 0) {
    EndCachedAnswer();
    return true;
  }
  PumpCachedAnswer();
  return true;
}

void CHttpProxyConnection::PumpCachedAnswer() {
  if (!m_cachedAnswer) return;
  std::string chunk;
  // Bounded per turn, so that this thread's other notices are not kept waiting by one
  // large copy; the next turn is queued behind them.
  for (int round = 0; round < kCachedChunksPerTurn; ++round) {
    CHttpClientSocket* client = ClientSocket();
    if (client == nullptr) {
      EndCachedAnswer();
      return;
    }
    // The browser's writable notice brings the pump back once its queue has gone out.
    if (client->QueuedBytes() > kCacheServeQueueBytes) return;
    const int32_t index = m_cachedAnswer->next;
    if (!m_cachedAnswer->document->ReadChunk(index, &chunk, std::string(), m_cachedAnswer->fd)) {
      if (m_transferred < m_expected) {
        // The file ended before the length the answer announced: the browser must not take
        // what it has for the whole document. The socket goes from the thread's queue, since
        // its own send notice may be on the stack.
        m_cachedAnswer.reset();
        ResetResponse();
        client->Abort();
        RequestCloseClientIfGone();
        return;
      }
      EndCachedAnswer();
      return;
    }
    ++m_cachedAnswer->next;
    m_transferred += static_cast<int64_t>(chunk.size());
    m_request.m_transferred = Clamp32(m_transferred);
    m_response.SetCurrentChunk(index, chunk);
    m_chunkCount = index + 1;
    SendResponseChunk();
    m_context.CountCacheBytesSent(chunk.size(), m_internal);
    ReportProgress();
  }
  if (!m_timerContext) m_timerContext = std::make_unique<QObject>();
  QTimer::singleShot(0, m_timerContext.get(), [this] { PumpCachedAnswer(); });
}

void CHttpProxyConnection::EndCachedAnswer() {
  m_cachedAnswer.reset();
  ResetResponse();
  RequestCloseClientIfGone();
}

void CHttpProxyConnection::SendRevalidation() {
  m_unconditionalBytes = m_requestBytes;
  std::string block = m_requestBytes;
  const size_t end = block.find("\r\n\r\n");
  if (end != std::string::npos) block.resize(end + 2);
  RemoveHeaderLine("If-Modified-Since:", block);
  while (block.size() >= 2 && block.compare(block.size() - 2, 2, "\r\n") == 0) block.resize(block.size() - 2);
  m_requestBytes = block +
                   "\r\nIf-Modified-Since: " + FormatHttpDate(ToGmtReading(m_request.m_cachedStoredTime)) +
                   "\r\n\r\n";
}

void CHttpProxyConnection::SendNotModified() {
  const std::string page = proxy_pages::BuildErrorResponse(304, std::string(), std::string(), std::string(),
                                                           m_context.GetVersionText(), m_context.Now());
  CHttpClientSocket* client = ClientSocket();
  if (client != nullptr && client->Send(page) >= 0) m_context.CountCacheBytesSent(page.size(), m_internal);
  m_passThrough = false;
  RequestCloseClientIfGone();
}

void CHttpProxyConnection::ResumeWhenDrained() {
  m_pausedForBrowser = true;
  if (CHttpClientSocket* client = ClientSocket()) {
    client->NotifyWhenBelow(kResumeBelowBytes);
  } else {
    ResumeServerAfterDrain();
  }
}

void CHttpProxyConnection::ResumeServerAfterDrain() {
  if (!m_pausedForBrowser) return;
  m_pausedForBrowser = false;
  if (m_server && m_server->IsReceivePaused()) m_server->ResumeReceive();
}

void CHttpProxyConnection::OnServerClosed(CHttpServerSocket& socket, int error) {
  if (&socket != m_server.get()) return;
  EndSplice();
  if (&socket != m_server.get()) {
    RequestCloseClientIfGone();
    return;
  }
  // Whatever never completed a header block goes to the browser as it came.
  if (!m_responseBegun && !m_heldResponse.empty()) {
    const std::string held = std::move(m_heldResponse);
    m_heldResponse.clear();
    BeginResponse(held);
    if (&socket != m_server.get()) return;
  }
  m_serverClosed = true;
  m_passThrough = false;
  EndResponse(error == 0);
  m_fetchComplete = error == 0 && (m_response.m_contentLength < 0 || m_transferred >= m_expected);
  LeaveShared();
  ReleaseServer();
  RequestCloseClientIfGone();
}

void CHttpProxyConnection::OnServerSendFailed(CHttpServerSocket& socket, int error) {
  if (&socket != m_server.get()) return;
  if (!socket.IsConnected()) {
    ReportFailure(proxy_pages::kUnableToConnectServerSocket, kErrorCannotConnectServer, error);
    return;
  }
  // Once the server answered, the browser has its bytes: just end the response.
  m_passThrough = false;
  ReleaseServer();
  RequestCloseClientIfGone();
}

void CHttpProxyConnection::OnServerSwept(CHttpServerSocket& socket) {
  if (&socket != m_server.get()) return;
  m_passThrough = false;
  ReleaseServer();
  RequestCloseClientIfGone();
}

void CHttpProxyConnection::CheckServerSilence(uint32_t now) {
  if (!m_server || !m_server->IsSilentFor(now, proxy_bounds::kServerSilenceMs)) return;
  // Relayed bytes (a tunnel, the answer to a POST) go to the browser as they come.
  const bool answerBegun = m_responseBegun || (m_tunnelLocal && m_server->IsConnected()) ||
                           ((m_passThrough || m_connect) && m_server->HasReceived());
  if (!answerBegun) {
    ReportFailure(proxy_pages::kUnableToConnectServerSocket, kErrorCannotConnectServer, tz::kWsaeTimedOut);
    return;
  }
  // Part of the answer is out: the browser must see it fail, not end like a whole one.
  // Letting the browser socket go ends the rest (the server side, a shared fetch).
  m_passThrough = false;
  if (CHttpClientSocket* client = ClientSocket()) {
    client->Abort();
    DeleteClientSocket();
  } else {
    ReleaseServer();
  }
}

void CHttpProxyConnection::ReleaseServer() {
  if (!m_server) return;
  EndSplice();
  if (!m_server) return;
  EndResponse(false);
  m_server->ForgetConnection();
  m_server->ShutdownAndClose();
  m_retired.push_back(std::move(m_server));
}

void CHttpProxyConnection::DropRetired() {
  m_retired.clear();
}

void CHttpProxyConnection::DeleteSockets() {
  CHttpProxyConnectionBase::DeleteSockets();
  ReleaseServer();
}

void CHttpProxyConnection::ReportProgress() {
  if (m_announced == 0) return;
  const uint32_t now = tz::Tick();
  if (m_progressReported && now - m_lastProgress < kProgressEveryMs) return;
  m_progressReported = true;
  m_lastProgress = now;
  m_context.RequestProgress(m_request, m_announced);
  if (CHttpClientSocket* client = ClientSocket()) client->SetRequestInProgress(SnapshotOf(m_request));
}

void CHttpProxyConnection::AnnounceEnd() {
  if (m_announced == 0) return;
  if (CHttpClientSocket* client = ClientSocket()) client->SetRequestInProgress(nullptr);
  m_context.RequestEnded(m_request, std::exchange(m_announced, 0));
}

void CHttpProxyConnection::OnClientSocketGone() {
  m_awaitingRequest = false;
  // Nothing is held back for a browser that has gone.
  ResumeServerAfterDrain();
  AnnounceEnd();
  // The fetch is not abandoned while other browsers share it: they get the whole document,
  // and the cache stores it, as if this browser had stayed.
  CHttpRequestList* list = m_context.RequestList();
  if (m_server && !m_joined && !m_passThrough && OwnsSharedEntry() && list != nullptr &&
      list->HasOtherMembers(*this)) {
    m_fetchingForOthers = true;
    return;
  }
  LeaveShared();
  m_passThrough = false;
  ReleaseServer();
  RequestDelete();
}

bool CHttpProxyConnection::IsShareable() const {
  return !m_connect && !m_passThrough && !m_revalidating && m_request.m_hasPath &&
         ToLowerAscii(m_request.m_method) == "get" && !m_request.m_hasIfModifiedSince &&
         !m_request.m_hasCookie && !m_request.m_hasAuthorization && !m_request.m_hasRange;
}

void CHttpProxyConnection::LeaveShared() {
  const bool joined = std::exchange(m_joined, false);
  if (SharedRole() == Role::kNone) return;
  CHttpRequestList* list = m_context.RequestList();
  if (list == nullptr) return;
  if (!joined && OwnsSharedEntry() && !m_fetchComplete) {
    list->HandOver(*this);
  } else {
    list->Leave(*this);
  }
  m_fetchComplete = false;
}

void CHttpProxyConnection::NotifyChunk(int32_t index) {
  if (Thread() != nullptr) Thread()->Post(WM_SHARED_CHUNK, ConnectionId(), index);
}

void CHttpProxyConnection::NotifySharedDone(bool /*failed*/) {
  if (Thread() != nullptr) Thread()->Post(WM_SHARED_DONE, ConnectionId(), 0);
}

bool CHttpProxyConnection::NotifyBecomeOwner() {
  return Thread() != nullptr && Thread()->Post(WM_BECOME_OWNER, ConnectionId(), 0);
}

void CHttpProxyConnection::NotifyOthersLeft() {
  if (Thread() != nullptr) Thread()->Post(WM_SHARED_DONE, ConnectionId(), 0);
}

void CHttpProxyConnection::StopFetchingIfAlone() {
  if (!m_fetchingForOthers) return;
  CHttpRequestList* list = m_context.RequestList();
  if (list != nullptr && list->HasOtherMembers(*this)) return;
  m_fetchingForOthers = false;
  LeaveShared();
  ReleaseServer();
  RequestDelete();
}

void CHttpProxyConnection::OnSharedChunk(int32_t /*index*/) {
  if (!m_joined) return;
  CHttpRequestList* list = m_context.RequestList();
  if (list == nullptr) return;
  std::string copied;
  const int32_t last = list->GetChunks(*this, m_nextSharedChunk, copied);
  if (last < m_nextSharedChunk) return;
  int64_t body = static_cast<int64_t>(copied.size());
  if (m_nextSharedChunk == 0) {
    m_response.Parse(copied);
    // An answer meant for one browser alone (it sets a cookie, or says private or no-store)
    // is not handed to another: this one asks the server itself.
    if (IsForOneBrowser(m_response)) {
      LeaveShared();
      ResetResponse();
      if (ClientSocket() == nullptr) {
        RequestDelete();
        return;
      }
      m_retries = 0;
      ConnectToTarget();
      return;
    }
    m_responseBegun = true;
    m_transferred = 0;
    m_expected = m_response.m_contentLength > 0 ? m_response.m_contentLength : 0;
    body -= std::min<int64_t>(std::max<int32_t>(m_response.m_headerLength, 0), body);
  }
  m_transferred += body;
  m_request.m_transferred = Clamp32(m_transferred);
  m_request.m_expected = Clamp32(m_expected);
  m_response.SetCurrentChunk(m_nextSharedChunk, copied);
  m_nextSharedChunk = last + 1;
  if (ClientSocket() == nullptr) {
    LeaveShared();
    RequestDelete();
    return;
  }
  SendResponseChunk();
  ReportProgress();
}

void CHttpProxyConnection::OnSharedDone() {
  if (!m_joined) {
    StopFetchingIfAlone();
    return;
  }
  if (SharedFetchFailed()) {
    // What this browser has is part of a fetch that will not complete: it must not look
    // like a whole reply.
    m_joined = false;
    if (CHttpClientSocket* client = ClientSocket()) {
      client->Abort();
      DeleteClientSocket();
    }
    return;
  }
  OnSharedChunk(-1);
  LeaveShared();
  ResetResponse();
  if (ClientSocket() != nullptr) {
    RequestCloseClientIfGone();
  } else {
    RequestDelete();
  }
}

void CHttpProxyConnection::BecomeOwner() {
  if (!m_joined) return;
  m_joined = false;
  if (!OwnsSharedEntry()) return;
  if (ClientSocket() == nullptr) {
    LeaveShared();
    RequestDelete();
    return;
  }
  // Nothing of the first attempt reached this browser: the fetch starts again here.
  ResetResponse();
  m_retries = 0;
  ConnectToTarget();
}
