#include "engine/proxy/HttpProxyConnection.h"

#include <QObject>
#include <QTimer>

#include <utility>

#include "engine/control/SocketErrorText.h"
#include "engine/proxy/HttpClientSocket.h"
#include "engine/proxy/HttpHeaderText.h"
#include "engine/proxy/HttpServerSocket.h"
#include "engine/proxy/ProxyConnectionContext.h"
#include "engine/proxy/ProxyErrorPages.h"
#include "engine/proxy/ProxyHost.h"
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

}  // namespace

CHttpProxyConnection::CHttpProxyConnection(CProxyHost& host, CHttpProxyConnectionThread* thread,
                                           CProxyConnectionContext& context)
    : CHttpProxyConnectionBase(host, thread), m_context(context) {}

CHttpProxyConnection::~CHttpProxyConnection() {
  m_timerContext.reset();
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
    if (m_server) {
      m_context.CountBytesSent(bytes.size(), m_internal, m_connect);
      if (!m_server->SendBytes(bytes)) OnServerSendFailed(*m_server, m_server->GetLastError());
    }
    return length;
  }

  // A new request.
  m_awaitingRequest = false;
  AnnounceEnd();
  ReleaseServer();
  m_clientAddress = socket.GetPeerAddress();
  m_connect = m_tunnelLocal = m_serverClosed = false;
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

  m_requestBytes =
      PrepareRequest(bytes, !m_context.IsUpstreamProxyUsed(CProxyConnectionContext::kSchemeHttp));
  if (m_requestBytes.empty()) {
    AnswerBadRequest();
    return length;
  }
  m_announced = m_context.RequestStarted(m_request, socket);
  if (!DecideTarget()) return length;
  if (!m_tunnelLocal && m_context.ServeFromCache(m_request, socket)) {
    m_passThrough = false;
    RequestCloseClientIfGone();
    return length;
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
    if (!m_context.IsLocalAddress(m_clientAddress) || m_context.IsProxyPort(m_targetPort)) blocked = true;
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
      ReportFailure(proxy_pages::kUnableToConnectServerSocket, 6, tz::kWsaeHostUnreach);
      return false;
    }
  } else {
    m_connectAddress = resolved.known ? resolved.dotted : m_targetHost;
    m_connectPort = m_targetPort;
    if (!resolved.known) {
      ReportFailure(proxy_pages::kUnableToConnectServerSocket, 6, tz::kWsaeHostUnreach);
      return false;
    }
    m_request.m_serverAddress = resolved.dotted;
  }

  if (m_tunnelLocal) m_requestBytes.clear();
  return true;
}

void CHttpProxyConnection::ConnectToTarget() {
  m_server = std::make_unique<CHttpServerSocket>(*this);
  m_serverClosed = false;
  m_context.BeforeConnect(m_connectAddress, m_connectPort, m_retries);
  bool createFailed = false;
  const int error = m_server->Start(m_connectAddress, static_cast<unsigned>(m_connectPort), &createFailed);
  if (createFailed) {
    ReportFailure(proxy_pages::kUnableToCreateServerSocket, 5, error);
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
  ReportFailure(proxy_pages::kUnableToConnectServerSocket, 6, error);
}

void CHttpProxyConnection::ReportFailure(const char* format, int32_t kind, int error) {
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
  if (m_tunnelLocal) SendToClient(kTunnelEstablished);
}

void CHttpProxyConnection::OnServerData(CHttpServerSocket& socket, const char* data, int length) {
  if (&socket != m_server.get()) return;
  m_context.CountBytesReceived(static_cast<uint64_t>(length), m_internal, m_connect);
  if (ClientSocket() != nullptr)
    m_context.ResponseToBrowser(m_request, *ClientSocket(), {data, static_cast<size_t>(length)});
  if (ClientSocket() == nullptr) {
    ReleaseServer();
    return;
  }
  SendToClient(std::string_view(data, static_cast<size_t>(length)));
  if (m_server && ClientSocket() != nullptr && ClientSocket()->QueuedBytes() > kPauseAboveBytes &&
      !m_server->IsReceivePaused()) {
    m_server->PauseReceive();
    ResumeWhenDrained();
  }
}

void CHttpProxyConnection::ResumeWhenDrained() {
  if (!m_timerContext) m_timerContext = std::make_unique<QObject>();
  QTimer::singleShot(kDrainCheckMs, m_timerContext.get(), [this] {
    if (!m_server || !m_server->IsReceivePaused()) return;
    if (ClientSocket() == nullptr || ClientSocket()->QueuedBytes() <= kResumeBelowBytes) {
      m_server->ResumeReceive();
      return;
    }
    ResumeWhenDrained();
  });
}

void CHttpProxyConnection::OnServerClosed(CHttpServerSocket& socket, int /*error*/) {
  if (&socket != m_server.get()) return;
  m_serverClosed = true;
  m_passThrough = false;
  ReleaseServer();
  RequestCloseClientIfGone();
}

void CHttpProxyConnection::OnServerSendFailed(CHttpServerSocket& socket, int error) {
  if (&socket != m_server.get()) return;
  if (!socket.IsConnected()) {
    ReportFailure(proxy_pages::kUnableToConnectServerSocket, 6, error);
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

void CHttpProxyConnection::ReleaseServer() {
  if (!m_server) return;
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

void CHttpProxyConnection::AnnounceEnd() {
  if (m_announced == 0) return;
  m_context.RequestEnded(m_request, std::exchange(m_announced, 0));
}

void CHttpProxyConnection::OnClientSocketGone() {
  m_awaitingRequest = false;
  AnnounceEnd();
  m_passThrough = false;
  ReleaseServer();
  RequestDelete();
}
