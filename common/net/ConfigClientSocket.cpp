#include "common/net/ConfigClientSocket.h"

#include <QMetaObject>
#include <QObject>

#include <utility>

#include "common/net/ConfigListenSocket.h"
#include "platform/net/SocketError.h"

namespace {

// Bytes written in one flush before the loop gets a turn again: one fast peer with a long
// queue must not hold up the other connections of the thread.
constexpr size_t kFlushBudget = 4 * 1024 * 1024;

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

CConfigClientSocket::CConfigClientSocket(CConfigListenSocket& server, uint32_t maxPayload,
                                         size_t maxQueuedBytes)
    : m_server(&server), m_reader(maxPayload), m_writer(maxQueuedBytes), m_context(new Context(this)) {}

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
  SetWantsRequests(false);
  SetWantsClientList(false);
}

std::shared_ptr<const std::string> CConfigClientSocket::MakeFrame(std::string_view payload) {
  return CFrameWriter::MakeFrame(payload);
}

std::shared_ptr<const std::string> CConfigClientSocket::MakeTextFrame(std::string_view text) {
  return CFrameWriter::MakeFrame(text, true);
}

bool CConfigClientSocket::IsWritable() const {
  tz::CriticalSection::Lock lock(m_sendLock);
  return m_writable;
}

size_t CConfigClientSocket::QueuedBytes() const {
  tz::CriticalSection::Lock lock(m_sendLock);
  return m_writer.QueuedBytes();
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
  if (!m_writer.Push(std::move(frame))) {
    DropLocked(tz::kWsaeNoBufs);
    return -1;
  }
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
  switch (m_writer.Flush(*this, kFlushBudget)) {
    case CFrameWriter::Result::kWritten:
      return;
    case CFrameWriter::Result::kWouldBlock:
      m_waitWritable = true;  // the writable report comes back here
      return;
    case CFrameWriter::Result::kBudget:
      PostFlushLocked();
      return;
    case CFrameWriter::Result::kFailed:
      // The peer is gone (a reset) or the socket is unusable: nothing queued can reach it
      // any more, and the connection closes.
      DropLocked(GetLastError());
      return;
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
  m_writer.Clear();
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
  const CFrameReader::Result result = m_reader.ReadFrom(*this, [this](std::string_view payload) {
    m_server->Owner().OnMessage(*this, payload);
    return !(m_closing.load() || m_closePending || m_server == nullptr);
  });
  if (result == CFrameReader::Result::kBadFrame) {
    // The peer does not speak the protocol: nothing after this can be framed.
    OnClose(tz::kWsaeMsgSize);  // freed once the reader's hook is left
  }
  return result == CFrameReader::Result::kDrained;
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
