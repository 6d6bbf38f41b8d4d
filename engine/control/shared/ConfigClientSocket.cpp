#include "engine/control/shared/ConfigClientSocket.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <climits>
#include <utility>

#include "engine/control/shared/ConfigListenSocket.h"
#include "platform/net/SocketError.h"

namespace {

// Bytes read per receive call, and read in all before the loop gets a turn again.
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kReadBudget = 1024 * 1024;
// Bytes written in one flush before the loop gets a turn again: one fast peer with a long
// queue must not hold up the other connections of the thread.
constexpr size_t kFlushBudget = 4 * 1024 * 1024;

uint32_t ReadLength(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

std::string FrameBytes(std::string_view payload, bool addZero) {
  const size_t length = payload.size() + (addZero ? 1 : 0);
  std::string frame;
  frame.reserve(4 + length);
  for (int shift = 0; shift < 32; shift += 8) frame += static_cast<char>((length >> shift) & 0xFF);
  frame.append(payload.data(), payload.size());
  if (addZero) frame += '\0';
  return frame;
}

}  // namespace

// Lives on the connection's thread and receives the calls that other threads (and the
// connection itself, for later) post to it. It is freed through deleteLater, so a posted
// call that frees the connection never frees the object it is running on; once the
// connection is gone the pointer is null and whatever was still posted does nothing.
class CConfigClientSocket::Context : public QObject {
 public:
  explicit Context(CConfigClientSocket* client) : m_client(client) {}
  std::atomic<CConfigClientSocket*> m_client;
};

void CConfigClientSocket::ContextDeleter::operator()(Context* context) const {
  context->m_client.store(nullptr);
  context->deleteLater();
}

CConfigClientSocket::CConfigClientSocket(CConfigListenSocket& server)
    : m_server(&server), m_context(new Context(this)) {}

CConfigClientSocket::~CConfigClientSocket() {
  {
    tz::CriticalSection::Lock lock(m_sendLock);
    // From here on nothing posts to the context, which may go.
    m_closing.store(true);
    m_writable = false;
    DiscardQueueLocked();
  }
  m_context.reset();
  tz::AsyncSocket::Close();
}

std::shared_ptr<const std::string> CConfigClientSocket::MakeFrame(std::string_view payload) {
  return std::make_shared<const std::string>(FrameBytes(payload, false));
}

std::shared_ptr<const std::string> CConfigClientSocket::MakeTextFrame(std::string_view text) {
  return std::make_shared<const std::string>(FrameBytes(text, true));
}

bool CConfigClientSocket::IsWritable() const {
  tz::CriticalSection::Lock lock(m_sendLock);
  return m_writable;
}

size_t CConfigClientSocket::QueuedBytes() const {
  tz::CriticalSection::Lock lock(m_sendLock);
  return m_queuedBytes;
}

int CConfigClientSocket::Send(std::string_view payload) {
  if (payload.empty() || payload.size() > kMaxPayload) return -1;
  return SendFrame(MakeFrame(payload));
}

int CConfigClientSocket::SendFrame(std::shared_ptr<const std::string> frame) {
  if (!frame || frame->size() <= 4 || frame->size() - 4 > kMaxPayload) return -1;
  const int payloadLength = static_cast<int>(frame->size() - 4);
  tz::CriticalSection::Lock lock(m_sendLock);
  if (m_closing.load()) return -1;
  if (m_queuedBytes + frame->size() > kMaxQueuedBytes) {
    DropLocked(tz::kWsaeNoBufs);
    return -1;
  }
  m_queuedBytes += frame->size();
  m_queue.push_back(std::move(frame));
  // Before the first writable report, and while a send would block, the writable report
  // flushes; a flush already posted takes this frame along.
  if (!m_writable || m_waitWritable || m_flushPosted) return payloadLength;
  if (IsOwnerThread()) {
    FlushLocked();
  } else {
    PostFlushLocked();
  }
  return payloadLength;
}

void CConfigClientSocket::FlushLocked() {
  size_t budget = kFlushBudget;
  while (!m_queue.empty()) {
    const std::string& frame = *m_queue.front();
    const size_t left = frame.size() - m_headSent;
    const int chunk = static_cast<int>(std::min<size_t>(left, INT_MAX));
    const int sent = tz::AsyncSocket::Send(frame.data() + m_headSent, chunk);
    if (sent < 0) {
      const int error = GetLastError();
      if (error == tz::kWsaeWouldBlock) {
        m_waitWritable = true;  // the writable report comes back here
        return;
      }
      // The peer is gone (a reset) or the socket is unusable: nothing queued can reach it
      // any more, and the connection closes.
      DropLocked(error);
      return;
    }
    m_headSent += static_cast<size_t>(sent);
    m_queuedBytes -= static_cast<size_t>(sent);
    if (m_headSent == frame.size()) {
      m_queue.pop_front();
      m_headSent = 0;
    }
    budget -= std::min(budget, static_cast<size_t>(sent));
    if (budget == 0 && !m_queue.empty()) {
      PostFlushLocked();
      return;
    }
  }
}

void CConfigClientSocket::PostFlushLocked() {
  if (m_flushPosted) return;
  m_flushPosted = true;
  Post([](CConfigClientSocket& client) { client.RunPostedFlush(); });
}

void CConfigClientSocket::RunPostedFlush() {
  tz::CriticalSection::Lock lock(m_sendLock);
  m_flushPosted = false;
  if (!m_closing.load() && m_writable && !m_waitWritable) FlushLocked();
}

void CConfigClientSocket::DiscardQueueLocked() {
  m_queue.clear();
  m_headSent = 0;
  m_queuedBytes = 0;
}

void CConfigClientSocket::DropLocked(int error) {
  if (m_closing.exchange(true)) return;
  DiscardQueueLocked();
  // Never freed from inside a send: the caller may be walking the client array or be in
  // the middle of handling this connection's own message.
  Post([error](CConfigClientSocket& client) { client.OnClose(error); });
}

void CConfigClientSocket::Post(std::function<void(CConfigClientSocket&)> call) {
  Context* context = m_context.get();
  if (context == nullptr) return;
  QMetaObject::invokeMethod(
      context,
      [context, call = std::move(call)] {
        if (CConfigClientSocket* client = context->m_client.load()) call(*client);
      },
      Qt::QueuedConnection);
}

void CConfigClientSocket::RepostClose(int error) {
  tz::CriticalSection::Lock lock(m_sendLock);
  m_closing.store(true);
  DiscardQueueLocked();
  Post([error](CConfigClientSocket& client) { client.OnClose(error); });
}

void CConfigClientSocket::CloseLater(int error) {
  tz::CriticalSection::Lock lock(m_sendLock);
  DropLocked(error);
}

void CConfigClientSocket::OnSend(int) {
  bool first = false;
  {
    tz::CriticalSection::Lock lock(m_sendLock);
    if (m_closing.load()) return;
    m_writable = true;
    m_waitWritable = false;
    FlushLocked();
    first = !m_greeted && !m_closing.load();
    m_greeted = true;
  }
  if (!first || m_server == nullptr) return;
  EnterHook();
  m_server->Owner().OnFirstWritable(*this);
  LeaveHook();
}

void CConfigClientSocket::OnReceive(int) {
  if (m_receiveBusy) {
    // A hook of this connection pumps messages: the reader that runs it goes on when the
    // hook returns, and re-arms the notice then.
    m_receiveDeferred = true;
    return;
  }
  if (m_closing.load() || m_server == nullptr) return;
  EnterHook();
  {
    tz::CriticalSection::Lock lock(m_receiveLock);
    m_receiveBusy = true;
    ReadAndDispatch();
    m_receiveBusy = false;
  }
  if (!LeaveHook()) return;
  if (m_receiveDeferred) {
    m_receiveDeferred = false;
    if (!m_closing.load()) AsyncSelect(kAllEvents);
  }
}

bool CConfigClientSocket::ReadAndDispatch() {
  size_t budget = kReadBudget;
  while (budget > 0) {
    const size_t held = m_held.size();
    m_held.resize(held + kReadChunk);
    const int got = tz::AsyncSocket::Receive(m_held.data() + held, static_cast<int>(kReadChunk));
    m_held.resize(held + static_cast<size_t>(std::max(got, 0)));
    // Would block, the end of the stream or an error: the close notice tells the rest.
    if (got <= 0) return true;
    if (!DispatchHeld()) return false;
    budget -= std::min(budget, static_cast<size_t>(got));
    // A short read took everything that was waiting. Anything left by the budget is
    // reported again, since this read re-armed the notice.
    if (static_cast<size_t>(got) < kReadChunk) return true;
  }
  return true;
}

bool CConfigClientSocket::DispatchHeld() {
  size_t pos = 0;
  while (m_held.size() - pos >= 4) {
    const uint32_t length = ReadLength(m_held.data() + pos);
    if (length == 0 || length > kMaxPayload) {
      // The peer does not speak the protocol: nothing after this can be framed.
      m_held.clear();
      OnClose(tz::kWsaeMsgSize);  // freed once the reader's hook is left
      return false;
    }
    if (m_held.size() - pos - 4 < length) break;
    const size_t begin = pos + 4;
    const size_t end = begin + length;
    // Handlers may read a text payload as a C string: the byte behind it is made zero for
    // the call (behind the last byte a string holds one already).
    const bool patch = end < m_held.size();
    const char saved = patch ? m_held[end] : '\0';
    if (patch) m_held[end] = '\0';
    m_server->Owner().OnMessage(*this, std::string_view(m_held.data() + begin, length));
    if (patch) m_held[end] = saved;
    pos = end;
    if (m_closing.load() || m_closePending || m_server == nullptr) {
      m_held.clear();
      return false;
    }
  }
  m_held.erase(0, pos);
  return true;
}

void CConfigClientSocket::OnClose(int error) {
  {
    tz::CriticalSection::Lock lock(m_sendLock);
    m_closing.store(true);
    m_writable = false;
    DiscardQueueLocked();
  }
  tz::AsyncSocket::Close();
  if (m_hookDepth > 0) {
    if (!m_closePending) {
      m_closePending = true;
      m_pendingError = error;
    }
    return;
  }
  FinishClose(error);
}

void CConfigClientSocket::FinishClose(int error) {
  if (m_self) {
    auto self = std::move(m_self);  // frees this connection on the way out
    return;
  }
  if (m_server != nullptr) m_server->DestroyClient(*this, error);
}

bool CConfigClientSocket::LeaveHook() {
  if (--m_hookDepth > 0) return true;
  if (m_self) {
    auto self = std::move(m_self);
    return false;
  }
  if (m_closePending) {
    m_closePending = false;
    FinishClose(m_pendingError);
    return false;
  }
  return true;
}

void CConfigClientSocket::Orphan(std::unique_ptr<CConfigClientSocket> self) {
  m_server = nullptr;
  {
    tz::CriticalSection::Lock lock(m_sendLock);
    m_closing.store(true);
    m_writable = false;
    DiscardQueueLocked();
  }
  tz::AsyncSocket::Close();
  m_self = std::move(self);
}
