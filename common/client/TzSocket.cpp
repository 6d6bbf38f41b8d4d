#include "common/client/TzSocket.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <utility>

#include "common/client/ClientStrings.h"
#include "common/client/TzMessage.h"
#include "common/client/TzMessageBoxes.h"
#include "common/records/ObjectMessage.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"

namespace {

// Bytes taken per receive call, and per notice before the loop gets a turn again (the
// notice comes back while data waits).
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kReadBudget = 1024 * 1024;
// Room kept for the next reads once the frames held have been handed on; more than this,
// left by a long frame, is given back.
constexpr size_t kKeptRoom = 2 * kReadChunk;
// Bytes at a payload's start within which its code ends (a sign and ten digits, with room);
// a longer run of digits is judged once the whole payload is in.
constexpr size_t kCodeBytes = 16;

uint32_t ReadLength(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace

CTzSocket::CTzSocket(CTzSocketOwner& owner, const std::string& address, unsigned port) : m_owner(owner) {
  StartConnect(address, port);
}

CTzSocket::CTzSocket(CTzSocketOwner& owner) : m_owner(owner) {}

void CTzSocket::StartConnect(const std::string& address, unsigned port) {
  // The handle is made here: one that watched its events before its connect began would
  // report an unconnected socket's hang-up.
  if (m_closed || m_connectReported || Handle() >= 0) return;
  if (!Create(0, std::string(), kAllEvents)) {
    OnConnect(GetLastError() != 0 ? GetLastError() : tz::kWsaeNotSock);
    return;
  }
  if (!Connect(address, port) && GetLastError() != tz::kWsaeWouldBlock) OnConnect(GetLastError());
}

CTzSocket::~CTzSocket() {
  // The guard goes first: a wait that runs further out learns that the socket is gone
  // before it looks at anything.
  m_guard.reset();
  m_writer.Clear();
  if (Handle() >= 0) ShutDown(kBoth);
  Close();
  CTzWait::WakeAll();
}

int CTzSocket::Send(std::string_view payload) {
  if (m_closed || payload.empty() || payload.size() > kMaxPayload) return -1;
  if (!m_writer.Push(payload)) {
    Lose(client_strings::kConnectionClosed);
    return -1;
  }
  if (m_writable && !m_waitWritable && !Flush()) {
    Lose(client_strings::kConnectionClosed);
    return -1;
  }
  return static_cast<int>(payload.size());
}

int CTzSocket::SendText(std::string_view text) {
  std::string payload(text);
  payload += '\0';
  return Send(payload);
}

int CTzSocket::SendCode(int32_t code) {
  return SendText(std::to_string(code));
}

int CTzSocket::RequestSetting(int32_t code, bool numeric, std::string_view name) {
  return SendText(std::to_string(code) + ' ' + (numeric ? '1' : '0') + std::string(name));
}

int CTzSocket::SendSetting(int32_t code, std::string_view name, int32_t number) {
  return SendText(std::to_string(code) + ' ' + std::string(name) + " 1" + std::to_string(number));
}

int CTzSocket::SendSetting(int32_t code, std::string_view name, std::string_view text) {
  return SendText(std::to_string(code) + ' ' + std::string(name) + " 0" + std::string(text));
}

int CTzSocket::SendObjectMessage(const CTzObject& record, int32_t code) {
  return Send(CObjectMessage::Build(code, record, '+'));
}

bool CTzSocket::Flush() {
  switch (m_writer.Flush(*this)) {
    case CFrameWriter::Result::kWouldBlock:
      m_waitWritable = true;  // the writable report comes back to Flush
      return true;
    case CFrameWriter::Result::kFailed:
      if (GetLastError() != tz::kWsaeConnReset) return false;
      // The peer is gone; its close notice tells the rest. What was queued cannot reach
      // it any more.
      m_writer.Clear();
      return true;
    case CFrameWriter::Result::kWritten:
    case CFrameWriter::Result::kBudget:
      break;
  }
  return true;
}

void CTzSocket::ExpectReply(int32_t code) {
  m_replyArrived = false;
  m_awaitedReply = code;
}

int CTzSocket::WaitForReply() {
  const std::weak_ptr<void> guard = Guard();
  const CTzWait::Result result = CTzWait::Run(guard, [this] { return m_replyArrived || m_closed; });
  if (result == CTzWait::Result::kGone) return 0;
  m_awaitedReply = 0;
  return result == CTzWait::Result::kReady && m_replyArrived ? 1 : 0;
}

void CTzSocket::CloseConnection() {
  if (!m_closed && Handle() >= 0) {
    ShutDown(kBoth);
    Close();
  }
  m_closed = true;
  m_connectDone = true;
  CTzWait::WakeAll();
}

void CTzSocket::FailConnect() {
  if (m_closed) return;
  Lose(client_strings::kUnableToConnect);
}

void CTzSocket::Fail(const std::string& text) {
  LoseWith(text);
}

void CTzSocket::Lose(uint32_t textId) {
  if (m_closed) return;
  LoseWith(tz::LoadString(textId));
}

void CTzSocket::LoseWith(const std::string& text) {
  if (m_closed) return;
  if (Handle() >= 0) {
    ShutDown(kBoth);
    Close();
  }
  m_closed = true;
  m_connectDone = true;
  m_writer.Clear();
  std::string().swap(m_held);
  m_heldPos = 0;
  if (m_owner.WarnsOnLoss()) PostMessageBox(text, tz::kMbIconExclamation);
  CTzWait::WakeAll();
  m_owner.OnSocketLost();
}

void CTzSocket::OnConnect(int error) {
  if (m_connectReported) return;
  m_connectReported = true;
  if (error == 0) {
    m_closed = false;
    m_owner.OnSocketConnected();
    return;  // the writable report follows
  }
  Lose(client_strings::kUnableToConnect);
}

void CTzSocket::OnSend(int) {
  if (m_closed) return;
  const bool first = !m_writable;
  m_writable = true;
  m_waitWritable = false;
  m_connectDone = true;
  if (!Flush()) Lose(client_strings::kConnectionClosed);
  if (first) CTzWait::WakeAll();
}

void CTzSocket::OnReceive(int) {
  if (m_closed) return;
  if (m_receiving) {
    // A handler of this socket runs a wait: the reader that called it goes on when it
    // returns, and asks for the notice again then.
    m_receiveDeferred = true;
    return;
  }
  m_receiving = true;
  const std::weak_ptr<void> guard = Guard();
  // One turn: a bounded number of messages and bytes. A flood is taken turn by turn, each
  // from the event loop, so the window and the stop request are served in between.
  size_t left = kMessagesPerTurn;
  size_t budget = kReadBudget;
  bool drained = false;
  for (;;) {
    if (!HandOnHeld(&left, guard)) return;
    if (left == 0 || budget == 0 || drained) break;
    // Nothing complete is held: read more.
    const size_t held = m_held.size();
    m_held.resize(held + kReadChunk);
    const int got = Receive(m_held.data() + held, static_cast<int>(kReadChunk));
    m_held.resize(held + static_cast<size_t>(std::max(got, 0)));
    // Would block, the end of the stream or an error: the close notice tells the rest.
    if (got <= 0) break;
    budget -= std::min(budget, static_cast<size_t>(got));
    if (static_cast<size_t>(got) < kReadChunk) drained = true;  // took all that was waiting
  }
  m_receiving = false;
  if (m_receiveDeferred) {
    m_receiveDeferred = false;
    AsyncSelect(kAllEvents);
  }
  // A turn that stopped at its bound leaves the read notice unarmed: the next turn is posted.
  if (left == 0 || (budget == 0 && !drained)) PostNextTurn();
}

bool CTzSocket::HandOnHeld(size_t* left, const std::weak_ptr<void>& guard) {
  // Nothing else touches the buffer while the reader runs, so its frames are handed on in
  // place and the buffer is cut once.
  while (*left > 0 && m_held.size() - m_heldPos >= 4) {
    const uint32_t length = ReadLength(m_held.data() + m_heldPos);
    if (length == 0 || length > kMaxPayload || !FrameFits(length)) {
      m_receiving = false;
      Lose(client_strings::kConnectionClosed);
      return false;
    }
    if (m_held.size() - m_heldPos - 4 < length) break;
    const std::string_view payload(m_held.data() + m_heldPos + 4, length);
    m_heldPos += 4 + length;
    --*left;
    HandOn(payload);
    if (guard.expired()) return false;  // a handler deleted the socket: touch nothing
    if (m_closed) {
      m_held.clear();
      m_heldPos = 0;
      m_receiving = false;
      return false;
    }
  }
  m_held.erase(0, m_heldPos);
  m_heldPos = 0;
  if (m_held.empty() && m_held.capacity() > kKeptRoom) std::string().swap(m_held);
  return true;
}

bool CTzSocket::FrameFits(uint32_t length) const {
  const size_t present = std::min<size_t>(m_held.size() - m_heldPos - 4, length);
  const bool whole = present == length;
  const std::string_view start(m_held.data() + m_heldPos + 4,
                               whole ? present : std::min(present, kCodeBytes));
  // The code ends at the first byte that is neither its sign nor a digit, or with the payload.
  size_t end = 0;
  if (end < start.size() && (start[end] == '-' || start[end] == '+')) ++end;
  while (end < start.size() && start[end] >= '0' && start[end] <= '9') ++end;
  if (end == start.size() && !whole) return true;  // not known yet
  const int32_t code = CTzMessage::CodeOf(start.substr(0, std::min(end + 1, start.size())));
  return length <= m_owner.MaxPayloadOf(code);
}

void CTzSocket::PostNextTurn() {
  if (m_turnPosted || QCoreApplication::instance() == nullptr) return;
  m_turnPosted = true;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this, guard = Guard()] {
        if (guard.expired()) return;
        m_turnPosted = false;
        OnReceive(0);
      },
      Qt::QueuedConnection);
}

void CTzSocket::HandOn(std::string_view payload) {
  CTzMessage message(payload);
  if (m_awaitedReply != 0 && message.GetCode() == m_awaitedReply) {
    m_replyArrived = true;
    CTzWait::WakeAll();
    return;
  }
  m_owner.OnSocketMessage(message);
}

void CTzSocket::OnClose(int) {
  Lose(client_strings::kConnectionClosed);
}
