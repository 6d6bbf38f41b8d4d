/*
 * Runs one HTTP request through the engine's own proxy port, driven by socket notices. The
 * constructor prepares the text, registers the local port and connects; OnSend then sends the
 * request once, and OnReceive collects the header, passes it to TakeHeader and counts the body.
 * TakeHeader reports the outcome and may leave a redirect in m_location, which OnReceive queues as
 * a new fetch. The end comes through Finish, on the expected length, a close or an error, and it
 * tells the owner once. Reports and queued fetches need m_owner, so they must happen before Finish
 * lets go of it.
 */
#include "engine/proxy/prefetch/HttpFetchSocket.h"

#include <sys/ioctl.h>

#include <utility>

#include "engine/proxy/listeners/InternalPeers.h"
#include "engine/proxy/prefetch/ListDownload.h"
#include "engine/proxy/prefetch/PrefetchContext.h"
#include "engine/proxy/records/HttpHeader.h"
#include "engine/proxy/records/HttpHeaderText.h"
#include "platform/core/StringTable.h"

namespace {

// Outcome texts of the string table.
constexpr uint32_t kReceivedScheduled = 215;
constexpr uint32_t kServerError = 216;
constexpr uint32_t kSentRequest = 217;
constexpr uint32_t kUnableToSend = 218;
constexpr uint32_t kConnectError = 219;
constexpr uint32_t kMovedPermanently = 211;
constexpr uint32_t kMovedTemporarily = 212;
constexpr uint32_t kUnableToCreate = 225;
constexpr uint32_t kUnableToConnect = 226;
constexpr uint32_t kNotModified = 228;
constexpr uint32_t kListNotModified = 227;

bool HasStatusText(int32_t status) {
  switch (status) {
    case 201:
    case 202:
    case 204:
    case 301:
    case 302:
    case 400:
    case 401:
    case 403:
    case 404:
    case 500:
    case 501:
    case 502:
    case 503:
      return true;
    default:
      return false;
  }
}

// The scheme and host of a URL ("http://host:port").
std::string Origin(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return std::string();
  const size_t slash = url.find('/', scheme + 3);
  return slash == std::string::npos ? url : url.substr(0, slash);
}

}  // namespace

CHttpFetchSocket::CHttpFetchSocket(Owner* owner, CInternalPeers& peers, std::string requestText,
                                   std::string url, int32_t maxDepth, uint32_t schedulerItem, int32_t kind,
                                   int32_t hops, int32_t proxyPort, bool* failed)
    : m_owner(owner),
      m_peers(peers),
      m_request(std::move(requestText)),
      m_url(std::move(url)),
      m_maxDepth(maxDepth),
      m_schedulerItem(schedulerItem),
      m_kind(kind),
      m_hops(hops) {
  *failed = false;
  if (m_owner) m_host = m_owner->PageHost();
  // The blank line is cut off here and put back after PrepareRequest, so a list download works on
  // the request while its header is still open.
  const size_t end = m_request.find("\r\n\r\n");
  if (end != std::string::npos) m_request.resize(end);
  if (m_owner && CListDownload::IsListKind(m_kind)) {
    m_list = std::make_unique<CListDownload>(m_owner->FetchContext(), m_kind);
    m_list->PrepareRequest(m_request);
  }
  m_request += "\r\n\r\n";
  if (!Create(0, "127.0.0.1")) {
    Report(kUnableToCreate, std::to_string(GetLastError()), 0);
    // With m_done set, a later Finish returns at once and FetchDone is not called for a socket
    // whose constructor failed; the caller learns it from `failed`.
    m_done = true;
    *failed = true;
    return;
  }
  std::string address;
  // Registration must come before the connect, or the proxy could accept this connection while its
  // port is still unknown. m_localPort stays 0 if the name can't be read, and the destructor then
  // removes nothing.
  if (GetSockName(address, m_localPort)) m_peers.Add(m_localPort);
  if (!Connect("127.0.0.1", static_cast<unsigned>(proxyPort))) {
    const int error = GetLastError();
    // Would-block means the connect is under way; OnConnect hears the result later.
    if (error != tz::kWsaeWouldBlock) {
      Report(kUnableToConnect, std::to_string(error), error);
      Close();
      m_done = true;
      *failed = true;
    }
    return;
  }
  OnConnect(0);
}

CHttpFetchSocket::~CHttpFetchSocket() {
  Unlist();
  Close();
  if (m_localPort != 0) m_peers.Remove(m_localPort);
}

void CHttpFetchSocket::Finish() {
  if (m_done) return;
  // Set before anything else, so that a call back into Finish from the close or the callbacks
  // below does nothing.
  m_done = true;
  ShutdownAndClose();
  if (m_list) {
    // The list completes while m_owner is still set, because both callbacks go through it. Fetches
    // queued here start again at hop 0.
    m_list->Complete(
        [this](uint32_t id, const std::string& argument, int32_t code) { Report(id, argument, code); },
        [this](const std::string& url, int32_t kind) { Queue(url, kind, 0); });
  }
  // The owner is cleared before it is told, so nothing more is reported or queued through this
  // socket.
  if (Owner* owner = std::exchange(m_owner, nullptr)) owner->FetchDone(*this);
}

bool CHttpFetchSocket::ShouldAbort() {
  if (m_done) return true;
  if (m_schedulerItem != 0) return false;
  // Only fetches without a scheduler item can go stale with their page. m_done is read again
  // because CheckStale may have finished this socket.
  return m_owner == nullptr || m_owner->CheckStale() || m_done;
}

void CHttpFetchSocket::Report(uint32_t stringId, const std::string& argument, int32_t code) {
  if (m_schedulerItem == 0 || m_owner == nullptr) return;
  std::string text = tz::LoadString(stringId);
  const size_t mark = text.find('%');
  // Replaces the first '%' and the character after it: "error %s" with "111" becomes "error 111".
  // A '%' at the very end is left alone.
  if (mark != std::string::npos && mark + 1 < text.size()) text.replace(mark, 2, argument);
  m_owner->FetchContext().ReportSchedulerResult(m_schedulerItem, text, code);
}

void CHttpFetchSocket::OnConnect(int error) {
  if (error == 0) return;
  Report(kConnectError, std::to_string(error), error);
  Finish();
}

void CHttpFetchSocket::OnSend(int error) {
  if (m_sent || ShouldAbort()) return;
  // Marked before sending, so further send notices don't repeat the request. A partial send counts
  // as a failure and ends the fetch.
  m_sent = true;
  const int sent = Send(m_request.data(), static_cast<int>(m_request.size()));
  if (sent == static_cast<int>(m_request.size())) {
    Report(kSentRequest, m_host, error);
  } else {
    Report(kUnableToSend, m_host, 500);
    Finish();
  }
}

void CHttpFetchSocket::TakeHeader(const std::string& block) {
  const CHttpHeader response(block);
  const int32_t status = response.m_status;
  // For other statuses, or without a positive length, m_expected stays 0 and the fetch runs until
  // the connection closes.
  if ((status == 200 || status == 404 || status == 301) && response.m_contentLength > 0)
    m_expected = response.m_contentLength;
  if ((status == 301 || status == 302) && response.m_hasLocation && !response.m_location.empty()) {
    std::string location(TrimBlanks(response.m_location));
    if (location.find("://") == std::string::npos) {
      location = Origin(m_url) + (location[0] == '/' ? "" : "/") + location;
    }
    // Both URLs go through the same request parser, so their hosts and ports are compared in the
    // same form.
    const CHttpHeader target("GET " + location + " HTTP/1.0\r\n\r\n");
    const CHttpHeader self("GET " + m_url + " HTTP/1.0\r\n\r\n");
    // Scheduled fetches follow a redirect to any server, and their redirects are reported.
    if (m_schedulerItem != 0) {
      if (status == 301 && m_kind == 0) Report(kMovedPermanently, location, status);
      if (status == 302) Report(kMovedTemporarily, location, status);
      m_location = location;
    } else if (target.m_host == self.m_host && target.m_port == self.m_port) {
      // Prefetching does not follow a link to another server.
      m_location = location;
    }
    // A redirect to the same URL would only fetch it again, hop after hop.
    if (location == m_url) m_location.clear();
  }
  if (status == 200 && m_list) {
    m_list->OnOk(response, [this](uint32_t id, const std::string& argument, int32_t code) {
      Report(id, argument, code);
    });
  } else if (status == 200) {
    Report(kReceivedScheduled, std::string(), 200);
  } else if (status == 304 && m_list) {
    Report(kListNotModified, m_list->FileName(), 304);
  } else if (status == 304) {
    Report(kNotModified, std::string(), 304);
  } else if (HasStatusText(status)) {
    // These statuses have a text of their own at 1000 plus the status, so 404 reports string 1404;
    // the rest share one text that carries the number.
    Report(1000 + static_cast<uint32_t>(status), std::string(), status);
  } else {
    Report(kServerError, std::to_string(status), status);
  }
}

void CHttpFetchSocket::OnReceive(int) {
  if (ShouldAbort()) return;
  std::string data(kReadBytes, '\0');
  // At most 64 reads of 64 KiB, 4 MiB in all, are taken in one notice, so a fast answer can't keep
  // the owner's thread to itself.
  for (int round = 0; round < 64; ++round) {
    const int got = Receive(data.data(), static_cast<int>(data.size()));
    if (got <= 0) break;
    const std::string_view bytes(data.data(), static_cast<size_t>(got));
    if (m_headerDone) {
      m_received += got;
      TakeBody(bytes);
    } else {
      m_partial.append(bytes);
      const std::ptrdiff_t end = FindHeaderEnd(m_partial);
      if (end >= 0) {
        m_headerDone = true;
        TakeHeader(m_partial.substr(0, static_cast<size_t>(end)));
        // `end` is where the body begins: with 300 bytes gathered and an end of 280, the first 20
        // body bytes are counted and passed on here.
        m_received = static_cast<int64_t>(m_partial.size()) - end;
        TakeBody(std::string_view(m_partial).substr(static_cast<size_t>(end)));
        m_partial.clear();
      } else if (m_partial.size() > kMaxPartialHeader) {
        Finish();
        return;
      }
    }
    // The calls above can reach the owner, which may have ended the fetch or found its page stale.
    if (ShouldAbort()) return;
    // A read that doesn't fill the buffer suggests nothing more is waiting.
    if (got < static_cast<int>(data.size())) break;
  }
  if (!m_location.empty()) {
    // Emptied as it is taken, so the next notice doesn't queue the same redirect again.
    const std::string location = std::exchange(m_location, std::string());
    // A fetch at hop 4 still queues hop 5, but one at hop 5 queues nothing; a list download is
    // then told to give up.
    if (m_hops + 1 <= kMaxHops) {
      Queue(location, m_kind, m_hops + 1);
    } else if (m_list) {
      m_list->GiveUp(
          [this](uint32_t id, const std::string& argument, int32_t code) { Report(id, argument, code); });
    }
  }
  // Comes after the redirect is queued, since Finish clears the owner that Queue needs.
  if (m_expected > 0 && m_received >= m_expected) Finish();
}

void CHttpFetchSocket::TakeBody(std::string_view bytes) {
  // Without a list the bytes are dropped; OnReceive has already counted them.
  if (m_list && !bytes.empty()) m_list->OnBody(bytes);
}

void CHttpFetchSocket::Queue(const std::string& url, int32_t kind, int32_t hops) {
  if (m_owner == nullptr || url.empty()) return;
  // The new fetch inherits this one's depth and scheduler item, so its outcome is reported to the
  // same item.
  m_owner->QueueFetch(url, m_maxDepth, m_schedulerItem, kind, hops);
}

void CHttpFetchSocket::OnClose(int) {
  // For an answer of unknown length the server's close is its normal end; after an earlier Finish
  // this does nothing.
  Finish();
}
