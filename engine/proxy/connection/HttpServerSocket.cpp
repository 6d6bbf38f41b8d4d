/*
 * Moves bytes between one connection and a remote server without blocking. Outgoing bytes go
 * straight to the socket while it accepts them; what is left waits in a queue that the next send
 * notice drains. Incoming bytes are read into one reusable buffer and passed to the owner, unless
 * the owner has a splice moving them. Notices go to the owner while the socket is attached; while
 * it is parked, incoming data or a close makes the keeper drop it. An owner call may detach the
 * socket, so the read loops check the owner again on each round.
 */
#include "engine/proxy/connection/HttpServerSocket.h"

#include <vector>

#include "engine/proxy/listeners/KeptServerSockets.h"
#include "platform/core/Clock.h"
#include "platform/net/SocketError.h"

CHttpServerSocket::CHttpServerSocket(CLiveSocketList& sockets, Owner& owner)
    : CManagedSocket(sockets), m_connection(&owner) {}

CHttpServerSocket::~CHttpServerSocket() {
  // Unlisted before the handle closes, so that the idle sweep cannot come upon a socket being torn
  // down.
  Unlist();
  tz::AsyncSocket::ShutDown(kBoth);
  CManagedSocket::Close();
}

int CHttpServerSocket::Start(const std::string& dotted, unsigned port, bool* createFailed) {
  *createFailed = false;
  if (!Create(0, std::string(), kAllEvents)) {
    *createFailed = true;
    return GetLastError();
  }
  if (Connect(dotted, port)) return 0;
  const int error = GetLastError();
  // Would-block is the normal start of a non-blocking connect; the outcome comes later through
  // OnConnect.
  return error == tz::kWsaeWouldBlock ? 0 : error;
}

void CHttpServerSocket::Park(CKeptServerSockets& kept) {
  // Without an owner, send notices are ignored. The connected and writable states stay, so the
  // next owner can send at once.
  m_connection = nullptr;
  m_parkedIn = &kept;
}

void CHttpServerSocket::Attach(Owner& connection) {
  m_parkedIn = nullptr;
  m_connection = &connection;
  // What the next request learns of the server starts from nothing.
  m_received = false;
  m_moved = true;
}

bool CHttpServerSocket::SendBytes(std::string_view bytes) {
  if (bytes.empty()) return true;
  // Checked before any send, so a block that would pass the limit is refused whole, even when the
  // socket could take it now.
  if (m_queuedBytes + bytes.size() > kMaxQueuedBytes) return false;
  Touch();
  // With bytes already queued, a direct send would overtake them. Before the first OnSend nothing
  // is writable, so early requests queue too.
  if (m_writable && m_queue.empty()) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const int n = tz::AsyncSocket::Send(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
      if (n < 0) {
        const int error = GetLastError();
        if (error == tz::kWsaeWouldBlock) break;
        if (error == tz::kWsaeConnReset) return true;
        return false;
      }
      sent += static_cast<size_t>(n);
    }
    if (sent == bytes.size()) return true;
    bytes.remove_prefix(sent);
    m_writable = false;
  }
  // Only the unsent tail is queued: of 1000 bytes with 600 sent, 400 are stored and counted.
  m_queue.emplace_back(bytes);
  m_queuedBytes += bytes.size();
  return true;
}

bool CHttpServerSocket::Flush() {
  while (!m_queue.empty()) {
    const std::string& front = m_queue.front();
    const int n =
        tz::AsyncSocket::Send(front.data() + m_frontSent, static_cast<int>(front.size() - m_frontSent));
    if (n < 0) {
      const int error = GetLastError();
      if (error == tz::kWsaeWouldBlock) {
        m_writable = false;
        return true;
      }
      // A reset is not reported as a send failure; the queue stays as it is.
      return error == tz::kWsaeConnReset;
    }
    // A partly sent front string stays in place: after 600 of 1000 bytes the next send starts at
    // offset 600, while m_queuedBytes has already dropped by 600.
    m_frontSent += static_cast<size_t>(n);
    m_queuedBytes -= static_cast<size_t>(n);
    if (m_frontSent == front.size()) {
      m_queue.pop_front();
      m_frontSent = 0;
    }
  }
  return true;
}

bool CHttpServerSocket::IsSilentFor(uint32_t now, uint32_t boundMs) {
  if (m_moved || m_receivePaused) {
    m_moved = false;
    // The count runs from the look that noticed movement, not from the movement itself: noticed at
    // tick 10000 with a bound of 30000, silence is reported from tick 40000.
    m_stillSince = now;
    return false;
  }
  return tz::TickDiff(now, m_stillSince) >= boundMs;
}

void CHttpServerSocket::OnConnect(int error) {
  if (error == 0) m_connected = true;
  if (m_connection != nullptr) m_connection->OnServerConnected(*this, error);
}

void CHttpServerSocket::OnSend(int error) {
  if (m_connection == nullptr) return;
  if (error != 0) {
    m_connection->OnServerSendFailed(*this, error);
    return;
  }
  m_writable = true;
  m_moved = true;
  if (!Flush()) {
    m_connection->OnServerSendFailed(*this, GetLastError());
    return;
  }
  // Spliced bytes must follow everything queued earlier, so pumping waits for an empty queue.
  if (m_queue.empty() && m_connection->IsSplicedFromBrowser()) m_connection->PumpToServer();
}

char* CHttpServerSocket::ReadBuffer() {
  if (!m_readBuffer) m_readBuffer = std::make_unique_for_overwrite<char[]>(kReadBufferBytes);
  return m_readBuffer.get();
}

void CHttpServerSocket::OnReceive(int /*error*/) {
  if (m_parkedIn != nullptr) {
    // Nothing was asked: the connection is no longer fit for a request.
    m_parkedIn->Drop(this);
    return;
  }
  if (m_connection != nullptr && m_connection->IsSplicedToBrowser()) {
    m_connection->PumpToBrowser();
    return;
  }
  char* const buffer = ReadBuffer();
  // Bounded: the next receive notice brings the rest.
  for (int round = 0; round < 16 && m_connection != nullptr && !m_receivePaused; ++round) {
    const int got = Receive(buffer, static_cast<int>(kReadBufferBytes));
    if (got <= 0) break;
    m_received = true;
    Touch();
    // This call may pause, park or detach the socket, hence the loop's conditions.
    m_connection->OnServerData(*this, buffer, got);
    if (got < static_cast<int>(kReadBufferBytes)) break;
    // A full read: a tunnel's rest may go by splice, from the next notice on.
    if (m_connection != nullptr && m_connection->OnBulkFromServer()) break;
  }
  // Kept for a later request, the connection holds no buffer: the answer that let it go has
  // been read from it by now.
  if (m_parkedIn != nullptr) m_readBuffer.reset();
}

void CHttpServerSocket::PauseReceive() {
  if (m_receivePaused) return;
  m_receivePaused = true;
  AsyncSelect(kAllEvents & ~kFdRead);
}

void CHttpServerSocket::ResumeReceive() {
  if (!m_receivePaused) return;
  m_receivePaused = false;
  AsyncSelect(kAllEvents);
}

void CHttpServerSocket::OnClose(int error) {
  if (m_parkedIn != nullptr) {
    m_parkedIn->Drop(this);
    return;
  }
  if (m_connection == nullptr) return;
  // Whatever arrived before the end of the stream goes first.
  char* const buffer = ReadBuffer();
  // Reads on even when receiving is paused, and OnServerClosed follows only if the owner is still
  // attached after the last data.
  for (int round = 0; round < 1024 && m_connection != nullptr; ++round) {
    const int got = Receive(buffer, static_cast<int>(kReadBufferBytes));
    if (got <= 0) break;
    m_received = true;
    m_connection->OnServerData(*this, buffer, got);
  }
  if (m_connection != nullptr) m_connection->OnServerClosed(*this, error);
}

void CHttpServerSocket::CloseAndDelete() {
  if (m_connection != nullptr) {
    // The owner holds the socket, so it decides how to let it go.
    m_connection->OnServerSwept(*this);
  } else {
    ShutdownAndClose();
  }
}
