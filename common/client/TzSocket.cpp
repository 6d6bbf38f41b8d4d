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

// Bytes at a payload's start within which its code ends (a sign and ten digits, with room);
// a longer run of digits is judged once the whole payload is in.
constexpr size_t kCodeBytes = 16;

}  // namespace

CTzSocket::CTzSocket(CTzSocketOwner& owner, const std::string& address, unsigned port) : CTzSocket(owner) {
  StartConnect(address, port);
}

CTzSocket::CTzSocket(CTzSocketOwner& owner) : m_owner(owner) {
  m_reader->SetJudge([this](std::string_view head, uint32_t length) { return FrameFits(head, length); });
}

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
  // The guard goes first: a read or a posted turn that runs further out learns that the
  // socket is gone before it looks at anything.
  m_guard.reset();
  m_writer.Clear();
  if (Handle() >= 0) ShutDown(kBoth);
  Close();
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

void CTzSocket::CloseConnection() {
  if (!m_closed && Handle() >= 0) {
    ShutDown(kBoth);
    Close();
  }
  m_closed = true;
  m_connectDone = true;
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
  // A read that runs empties its reader itself once its handler sees the socket closed.
  if (!m_receiving) m_reader->Clear();
  if (m_owner.WarnsOnLoss()) PostMessageBox(text, tz::kMbIconExclamation);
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
  if (!first) return;
  m_owner.OnSocketWritable();
}

void CTzSocket::OnReceive(int) {
  if (m_closed) return;
  if (m_receiving) {
    // A handler of this socket runs a modal loop (a popup menu, a file picker): the reader
    // that called it goes on when it returns, and asks for the notice again then.
    m_receiveDeferred = true;
    return;
  }
  m_receiving = true;
  const std::weak_ptr<void> guard = Guard();
  const std::shared_ptr<CFrameReader> reader = m_reader;
  // One turn: a bounded number of messages and bytes. A flood is taken turn by turn, each
  // from the event loop, so the window and the stop request are served in between. The
  // frames are handed on in place and the held bytes cut once.
  const CFrameReader::Result result = reader->ReadTurn(
      *this,
      [this, &guard](std::string_view payload) {
        HandOn(payload);
        // A handler that deleted the socket: touch nothing of it; one that closed it: its
        // held bytes go.
        return !guard.expired() && !m_closed;
      },
      kMessagesPerTurn);
  if (result == CFrameReader::Result::kStopped) {
    if (!guard.expired()) m_receiving = false;
    return;
  }
  m_receiving = false;
  if (result == CFrameReader::Result::kBadFrame) {
    Lose(client_strings::kConnectionClosed);
    return;
  }
  if (m_receiveDeferred) {
    m_receiveDeferred = false;
    AsyncSelect(kAllEvents);
  }
  // A turn that stopped at its bound leaves the read notice unarmed: the next turn is posted.
  if (result == CFrameReader::Result::kPaused) PostNextTurn();
}

bool CTzSocket::FrameFits(std::string_view head, uint32_t length) const {
  const bool whole = head.size() == length;
  const std::string_view start = whole ? head : head.substr(0, std::min(head.size(), kCodeBytes));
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
  m_owner.OnSocketMessage(message);
}

void CTzSocket::OnClose(int) {
  Lose(client_strings::kConnectionClosed);
}
