#include "engine/proxy/listeners/HttpClientSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/proxy/filters/HtmlFilterProvider.h"
#include "engine/proxy/listeners/HttpProxyConnectionBase.h"
#include "engine/proxy/listeners/InternalPeers.h"
#include "engine/proxy/listeners/ProxyHost.h"
#include "engine/proxy/records/HttpHeader.h"
#include "engine/proxy/records/HttpHeaderText.h"
#include "platform/core/Clock.h"

namespace {

// One receive takes at most this much, so a header is never allowed to grow far past its
// limit before it is judged, and one fast browser cannot keep the thread in one handler.
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kMaxReadsPerNotice = 64;
constexpr size_t kDrainChunk = 16 * 1024;
constexpr int kMaxDrainReads = 64;

}  // namespace

CHttpClientSocket::CHttpClientSocket(CHttpProxyConnectionBase& connection, CLiveSocketList& browserList,
                                     CLiveSocketList& managedList)
    : CManagedSocket(managedList), m_connection(connection), m_browserList(browserList) {
  m_browserPosition = m_browserList.Add(this, false);
  // Every receive notice here reads (a request, a relay's bytes, or what a refused browser
  // sends), and the read itself meets the end of the stream: a kept browser's request costs
  // one system call to read, not a probe and a read.
  ReceiveWithoutProbe();
}

CHttpClientSocket::~CHttpClientSocket() {
  // Other threads walk both lists: leave them before anything else goes.
  Unlist();
  m_browserList.Remove(this, m_browserPosition);
  if (m_onGone) m_onGone(*this);
  if (!m_connection.m_ending) m_connection.OnClientSocketGone();
}

void CHttpClientSocket::OnConnect(int error) {
  const std::string peer = error == 0 ? GetPeerAddress() : std::string();
  if (error == 0 && !peer.empty() && m_connection.Host().IsBrowserAllowed(peer)) {
    std::string address;
    unsigned port = 0;
    m_internal = GetPeerName(address, port) && m_connection.Host().InternalPeers().IsInternal(address, port);
    m_connection.OnClientConnected();
    return;
  }
  // Refused: the handle goes now, before anything the browser sent is read, and the
  // connection lets go of the socket. Nothing here may touch the object afterwards.
  m_refused = true;
  m_sendQueue.clear();
  m_queuedBytes = 0;
  m_heldHeader.clear();
  CManagedSocket::Close();
  m_connection.DeleteClientSocket();
}

void CHttpClientSocket::OnReceive(int error) {
  if (error != 0) {
    OnClose(error);
    return;
  }
  if (m_refused) {
    Drain();
    m_connection.RequestCloseClientIfGone();
    return;
  }
  m_inReceive = true;
  if (m_connection.IsSplicedFromBrowser()) {
    m_connection.OnBrowserReadable();
    m_inReceive = false;
    if (m_deletePending) {
      m_connection.DeleteClientSocket();
    } else if (m_closePending) {
      m_closePending = false;
      OnClose(0);
    }
    return;
  }
  bool handedOn = false;
  // One read buffer per thread: a read is copied out of it at once, and a request is most
  // often a few hundred bytes, which a buffer sized to what waits would only add a system
  // call for. Left unfilled, so that only the pages reads reach take memory.
  thread_local std::unique_ptr<char[]> readBuffer;
  if (!readBuffer) readBuffer.reset(new char[kReadChunk]);
  for (int read = 0; read < kMaxReadsPerNotice; ++read) {
    const int got = Receive(readBuffer.get(), static_cast<int>(kReadChunk));
    if (got <= 0) break;
    std::string bytes(readBuffer.get(), static_cast<size_t>(got));
    // A short read emptied what was waiting; what comes later brings its own notice.
    const bool drained = static_cast<size_t>(got) < kReadChunk;
    if (m_connection.IsPassThrough()) {
      m_connection.OnRequest(bytes.data(), got, *this);
      if (static_cast<size_t>(got) == kReadChunk) {
        // The rest may go by splice: the next notice tells.
        m_connection.OnBulkFromBrowser();
        if (m_connection.IsSplicedFromBrowser()) break;
      }
    } else if (!TakeRequestBytes(std::move(bytes), &handedOn)) {
      break;
    }
    // A connection that paused the reads (its request waits for a name) reads on later.
    if (m_closePending || m_deletePending || m_refused || m_receivePaused || drained || NothingReadable())
      break;
  }
  m_inReceive = false;
  Touch();
  if (m_deletePending) {
    m_connection.DeleteClientSocket();
    return;
  }
  if (m_closePending) {
    m_closePending = false;
    OnClose(0);
    return;
  }
  if (m_refused) {
    m_connection.RequestCloseClientIfGone();
    return;
  }
  if (handedOn) {
    if (m_connection.IsServerSideBusy() && !m_connection.IsServerClosed()) {
      m_quiet = false;
      FinishUp();
    } else if (!m_connection.KeepsBrowserAlive(tz::Tick())) {
      // Answered at once: close as soon as the answer is out. A browser kept alive waits
      // for its next request, and its thread's tick ends the wait.
      m_connection.RequestCloseClientIfGone();
    }
  }
}

bool CHttpClientSocket::TakeRequestBytes(std::string bytes, bool* handedOn) {
  // A separator that ends in the new bytes starts at most 3 bytes before them; the held
  // part has been searched already, so a header that trickles in is not searched again and
  // again from its start.
  const size_t scanFrom = m_heldHeader.size() >= 3 ? m_heldHeader.size() - 3 : 0;
  std::string buffer;
  if (m_heldHeader.empty()) {
    buffer = std::move(bytes);
  } else {
    buffer = std::move(m_heldHeader);
    m_heldHeader.clear();
    buffer += bytes;
  }
  std::ptrdiff_t end = FindHeaderEnd(std::string_view(buffer).substr(scanFrom));
  if (end >= 0) end += static_cast<std::ptrdiff_t>(scanFrom);
  if (end < 0) {
    if (buffer.size() > kMaxHeaderBlockBytes) {
      RefuseHeader();
      return false;
    }
    m_heldHeader = std::move(buffer);
    return true;
  }
  if (static_cast<size_t>(end) > kMaxHeaderBlockBytes) {
    RefuseHeader();
    return false;
  }
  // What the filter still owes the previous response goes out before the next one starts.
  SendBlankFill();
  m_handedOnRequest = true;
  m_connection.OnRequest(buffer.data(), static_cast<int>(buffer.size()), *this);
  *handedOn = true;
  return true;
}

void CHttpClientSocket::RefuseHeader() {
  m_refused = true;
  m_heldHeader.clear();
  m_heldHeader.shrink_to_fit();
  m_drainStart = tz::Tick();
  m_connection.OnHeaderTooLarge();
  // The page goes out, then the end of our side; the browser's remaining bytes are read and
  // dropped, since closing on unread bytes would reset the connection and lose the page.
  m_shutAfterSend = true;
  if (m_writable && m_sendQueue.empty()) {
    ShutDown(kSends);
    m_shutAfterSend = false;
  }
  Drain();
}

void CHttpClientSocket::Drain() {
  char sink[kDrainChunk];
  // Read until a read comes up short: the one that meets the end of the stream is what
  // reports the close (see ReceiveWithoutProbe).
  for (int read = 0; read < kMaxDrainReads; ++read) {
    if (Receive(sink, static_cast<int>(sizeof(sink))) < static_cast<int>(sizeof(sink))) break;
  }
}

int CHttpClientSocket::Send(const void* data, int length, int /*flags*/) {
  if (length < 0 || (data == nullptr && length > 0)) return -1;
  if (IsClosed()) return -1;
  const char* bytes = static_cast<const char*>(data);
  const int more = (std::exchange(m_moreFollows, false) || m_holdUntilEnd) ? MSG_MORE : 0;
  if (!m_writable || !m_sendQueue.empty()) {
    // Before the first write notification, or behind data that is waiting already.
    if (m_queuedBytes + static_cast<size_t>(length) > kMaxQueuedBytes) return -1;
    if (length > 0) {
      m_sendQueue.push_back(QueuedPiece{std::string(bytes, static_cast<size_t>(length)), nullptr, 0,
                                        static_cast<size_t>(length)});
      m_queuedBytes += static_cast<size_t>(length);
    }
  } else {
    int sent = 0;
    while (sent < length) {
      const int n = tz::AsyncSocket::Send(bytes + sent, length - sent, more);
      if (n >= 0) {
        sent += n;
        continue;
      }
      const int error = GetLastError();
      if (error == tz::kWsaeWouldBlock) {
        // The write notification comes when the socket can take more.
        const size_t rest = static_cast<size_t>(length - sent);
        m_sendQueue.push_back(QueuedPiece{std::string(bytes + sent, rest), nullptr, 0, rest});
        m_queuedBytes += rest;
        break;
      }
      // A browser that reset the connection is treated as if it had taken the data.
      if (error == tz::kWsaeConnReset) break;
      return -1;
    }
  }
  Touch();
  FinishUp();
  return length;
}

bool CHttpClientSocket::SendFile(std::shared_ptr<const tz::ScopedFd> file, int64_t offset, int64_t length) {
  if (!file || file->Get() < 0 || offset < 0 || length < 0) return false;
  if (IsClosed()) return false;
  const size_t size = static_cast<size_t>(length);
  // sendfile ends its own last piece: nothing waits for a later send.
  m_moreFollows = false;
  // Unless the end of the stream is to go with it: the socket holds what is not a whole
  // segment until then.
  if (m_holdUntilEnd && !m_corked) {
    const int on = 1;
    m_corked = ::setsockopt(Handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof(on)) == 0;
  }
  size_t sent = 0;
  if (m_writable && m_sendQueue.empty() && !SendFromFile(*file, offset, size, &sent)) return false;
  if (sent < size) {
    if (m_queuedBytes + (size - sent) > kMaxQueuedBytes) return false;
    m_sendQueue.push_back(
        QueuedPiece{std::string(), std::move(file), offset + static_cast<int64_t>(sent), size - sent});
    m_queuedBytes += size - sent;
  }
  Touch();
  FinishUp();
  return true;
}

bool CHttpClientSocket::SendFromFile(const tz::ScopedFd& file, int64_t offset, size_t length, size_t* sent) {
  while (*sent < length) {
    constexpr size_t kMostPerCall = 1u << 30;
    const int n = tz::AsyncSocket::SendFile(file.Get(), offset + static_cast<int64_t>(*sent),
                                            static_cast<int>(std::min(length - *sent, kMostPerCall)));
    if (n > 0) {
      *sent += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return false;  // the file is shorter than the range
    const int error = GetLastError();
    if (error == tz::kWsaeWouldBlock) return true;
    // A browser that reset the connection is treated as if it had taken the data.
    if (error == tz::kWsaeConnReset) {
      *sent = length;
      return true;
    }
    return false;
  }
  return true;
}

int CHttpClientSocket::SendBody(const CHttpHeader& request, const CHttpHeader& response, bool /*textFlag*/,
                                bool /*count*/) {
  const std::string_view chunk = response.m_currentChunk;
  // A compressed page's bytes are not its text: filtering them would break the page.
  if (!response.IsHtmlOrText() || response.m_contentEncoded || m_htmlFilter == nullptr) return Send(chunk);
  m_filterChunkIndex = response.m_chunkIndex;
  // With filtering off a chunk goes without a copy, unless held text must go before it.
  if (!std::as_const(m_filterState)->HasHeldText() && !m_htmlFilter->IsFilteringOn()) return Send(chunk);
  const size_t start = response.m_chunkIndex == 0 && response.m_headerLength >= 1
                           ? std::min(static_cast<size_t>(response.m_headerLength), chunk.size())
                           : 0;
  std::string copy(chunk);
  if (!m_htmlFilter->FilterHtmlTags(request.m_host, copy, *m_filterState, start)) {
    copy.insert(start, m_filterState->TakeHeldText());
  }
  return Send(copy);
}

bool CHttpClientSocket::FiltersBody(const CHttpHeader& response) const {
  if (!response.IsHtmlOrText() || response.m_contentEncoded || m_htmlFilter == nullptr) return false;
  return std::as_const(m_filterState)->HasHeldText() || m_htmlFilter->IsFilteringOn();
}

bool CHttpClientSocket::IsFilterOn() const {
  return m_htmlFilter != nullptr && m_htmlFilter->IsFilteringOn();
}

bool CHttpClientSocket::FlushQueue() {
  while (!m_sendQueue.empty()) {
    const QueuedPiece& front = m_sendQueue.front();
    if (front.file) {
      if (!SendFromFile(*front.file, front.offset, front.size, &m_frontSent)) return false;
      if (m_frontSent < front.size) return true;
    } else {
      // The end of the stream that follows the queue goes with its last bytes.
      const int n = tz::AsyncSocket::Send(front.bytes.data() + m_frontSent,
                                          static_cast<int>(front.bytes.size() - m_frontSent),
                                          m_shutAfterSend ? MSG_MORE : 0);
      if (n < 0) {
        const int error = GetLastError();
        if (error == tz::kWsaeWouldBlock) return true;
        if (error == tz::kWsaeConnReset) {
          m_sendQueue.clear();
          m_queuedBytes = 0;
          m_frontSent = 0;
          return true;
        }
        return false;
      }
      m_frontSent += static_cast<size_t>(n);
      if (m_frontSent < front.size) continue;
    }
    m_queuedBytes -= front.size;
    m_sendQueue.pop_front();
    m_frontSent = 0;
  }
  return true;
}

void CHttpClientSocket::OnSend(int error) {
  if (error != 0) {
    OnClose(error);
    return;
  }
  m_writable = true;
  if (!FlushQueue() && m_sendQueue.front().file) {
    // The file under a queued range ended early: what went out must not pass for the whole.
    Abort();
    m_connection.RequestCloseClientIfGone();
    return;
  }
  if (m_shutAfterSend && m_sendQueue.empty()) {
    ShutDown(kSends);
    m_shutAfterSend = false;
  }
  Touch();
  if (m_lowMarkArmed && m_queuedBytes <= m_lowMark) {
    m_lowMarkArmed = false;
    m_connection.OnBrowserBelowMark();
  }
  if (m_sendQueue.empty()) m_connection.OnBrowserWritable();
  FinishUp();
}

void CHttpClientSocket::EndSends() {
  if (!std::exchange(m_holdUntilEnd, false) || IsClosed()) return;
  // Should a filter's end be owed after all, it goes with the close, and its send takes
  // what the system holds along.
  const CHtmlFilterState& state = *std::as_const(m_filterState);
  if (state.HasHeldText() || state.GetRemovedTotal() != 0) {
    if (std::exchange(m_corked, false)) {
      const int off = 0;
      ::setsockopt(Handle(), IPPROTO_TCP, TCP_CORK, &off, sizeof(off));
    }
    return;
  }
  // The end of the stream takes what the socket holds along, corked or not.
  if (m_sendQueue.empty()) {
    ShutDown(kSends);
  } else {
    m_shutAfterSend = true;
  }
}

void CHttpClientSocket::NotifyWhenBelow(size_t bytes) {
  if (m_queuedBytes <= bytes) {
    m_lowMarkArmed = false;
    m_connection.OnBrowserBelowMark();
    return;
  }
  m_lowMark = bytes;
  m_lowMarkArmed = true;
}

void CHttpClientSocket::PauseReceive() {
  if (m_receivePaused || IsClosed()) return;
  m_receivePaused = true;
  AsyncSelect(kAllEvents & ~kFdRead);
}

void CHttpClientSocket::ResumeReceive() {
  if (!m_receivePaused || IsClosed()) return;
  m_receivePaused = false;
  AsyncSelect(kAllEvents);
}

void CHttpClientSocket::OnClose(int /*error*/) {
  m_peerClosed = true;
  if (m_inReceive) {
    m_closePending = true;
    return;
  }
  m_sendQueue.clear();
  m_queuedBytes = 0;
  m_frontSent = 0;
  // May delete this socket: the last thing done here.
  m_connection.CloseClientIfGone();
}

void CHttpClientSocket::Close() {
  if (NothingReadable()) CManagedSocket::Close();
}

void CHttpClientSocket::CloseAndDelete() {
  // Deletes this socket: the last thing done here.
  m_connection.DeleteSockets();
}

void CHttpClientSocket::ShutdownAndClose() {
  m_sendQueue.clear();
  m_queuedBytes = 0;
  m_frontSent = 0;
  m_inReceive = false;
  if (IsClosed()) return;
  // After the answer's end went, shutting the receive side too changes nothing that the
  // close does not: the system call is saved on every browser that leaves.
  if (!SendsShut()) ShutDown(kBoth);
  CManagedSocket::Close();
}

void CHttpClientSocket::SetRequestInProgress(std::unique_ptr<CHttpHeader> request) {
  std::unique_ptr<CHttpHeader> gone;
  {
    std::lock_guard<std::mutex> lock(m_requestLock);
    gone = std::exchange(m_requestInProgress, std::move(request));
  }
}

void CHttpClientSocket::VisitRequestInProgress(const std::function<void(const CHttpHeader&)>& visit) const {
  std::lock_guard<std::mutex> lock(m_requestLock);
  if (m_requestInProgress) visit(*m_requestInProgress);
}

void CHttpClientSocket::Abort() {
  m_sendQueue.clear();
  m_queuedBytes = 0;
  m_frontSent = 0;
  if (IsClosed()) return;
  const linger reset{1, 0};
  ::setsockopt(Handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  CManagedSocket::Close();
}

bool CHttpClientSocket::NothingReadable() {
  if (IsClosed()) return true;
  char probe = 0;
  return Receive(&probe, 1, MSG_PEEK) <= 0;
}

bool CHttpClientSocket::CheckClosed() {
  if (!m_inReceive) {
    SendBlankFill();
    // What the filter owed is on its way: the close waits until it is out.
    if (!m_sendQueue.empty()) return false;
  }
  if (m_refused) {
    if (tz::TickDiff(tz::Tick(), m_drainStart) >= kDrainMs) {
      m_quiet = true;
      return !m_inReceive;
    }
    Drain();
  }
  if (!NothingReadable()) {
    m_quiet = false;
    return false;
  }
  m_quiet = true;
  return !m_inReceive;
}

void CHttpClientSocket::SendBlankFill() {
  const CHtmlFilterState& state = *std::as_const(m_filterState);
  if (!state.HasHeldText() && state.GetRemovedTotal() == 0) return;
  const std::string tail = m_filterState->TakeEndOfResponse();
  Send(tail);
}

void CHttpClientSocket::FinishUp() {
  if (m_quiet || m_refused) SendBlankFill();
  if (!m_sendQueue.empty()) return;
  if (m_quiet || m_refused || !m_connection.IsServerSideBusy() || m_connection.IsServerClosed()) {
    m_connection.RequestCloseClientIfGone();
  }
}
