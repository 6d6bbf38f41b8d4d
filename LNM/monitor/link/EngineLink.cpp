/*
 * Carries the monitor's messages to the engine over one socket and passes the socket's events on
 * to the owner. A dotted address opens the socket at once; a name goes through a lookup first, and
 * payloads sent meanwhile wait in m_pending until Open sends them in order. A failed lookup and a
 * lost socket both end in OnSocketLost, which tells the owner once per link.
 */
#include "LNM/monitor/link/EngineLink.h"

#include <arpa/inet.h>

#include <QHostAddress>
#include <QHostInfo>

#include "common/client/TzMessage.h"
#include "common/records/ObjectMessage.h"

namespace {

bool IsDotted(const std::string& address) {
  in_addr parsed{};
  return inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

// Keeps the depth counted while a handler of the link runs.
class HandlerScope {
 public:
  // The depth is held by reference, so the link must outlive the handler it counts; nested
  // handlers add up.
  explicit HandlerScope(int& depth) : m_depth(depth) { ++m_depth; }
  ~HandlerScope() { --m_depth; }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  int& m_depth;
};

}  // namespace

CEngineLink::CEngineLink(CEngineLinkOwner& owner, const std::string& address, unsigned port)
    : m_owner(owner), m_address(address), m_port(port) {
  if (IsDotted(address)) {
    Open(address);
    return;
  }
  m_lookupContext = std::make_unique<QObject>();
  m_lookupId = QHostInfo::lookupHost(QString::fromStdString(address), m_lookupContext.get(),
                                     [this](const QHostInfo& info) {
                                       // Cleared first, so that neither CloseLink nor the
                                       // destructor aborts a lookup that has already answered.
                                       m_lookupId = -1;
                                       for (const QHostAddress& found : info.addresses()) {
                                         if (found.protocol() == QAbstractSocket::IPv4Protocol) {
                                           Open(found.toString().toStdString());
                                           return;
                                         }
                                       }
                                       Fail();
                                     });
}

CEngineLink::~CEngineLink() {
  if (m_lookupId >= 0) QHostInfo::abortHostLookup(m_lookupId);
  m_lookupContext.reset();
  m_socket.reset();
}

void CEngineLink::Open(const std::string& dotted) {
  m_socket = std::make_unique<CTzSocket>(*this, dotted, m_port);
  // A connect refused at once reported the loss from inside the constructor, before the
  // socket was ours; say it now that IsClosed can tell.
  if (m_socket->IsClosed() && !m_lostReported) OnSocketLost();
  // A send that closes the socket ends the loop, and what is left is dropped below.
  while (!m_pending.empty() && !m_socket->IsClosed()) {
    m_socket->Send(m_pending.front());
    m_pending.pop_front();
  }
  m_pending.clear();
}

void CEngineLink::Fail() {
  // Must be set before OnSocketLost, which without a socket ignores the call unless the link has
  // failed.
  m_failed = true;
  m_pending.clear();
  OnSocketLost();
}

int CEngineLink::Send(std::string_view payload) {
  if (IsClosed() || payload.empty() || payload.size() > CTzSocket::kMaxPayload) return -1;
  if (!m_socket) {
    // Accepted as if sent: the caller gets the length now, though a failed lookup later drops the
    // payload.
    m_pending.emplace_back(payload);
    return static_cast<int>(payload.size());
  }
  return m_socket->Send(payload);
}

int CEngineLink::SendText(std::string_view text) {
  std::string payload(text);
  // The terminator is part of the payload: code 12 goes out as three bytes.
  payload += '\0';
  return Send(payload);
}

int CEngineLink::SendCode(int32_t code) {
  return SendText(std::to_string(code));
}

int CEngineLink::RequestSetting(int32_t code, bool numeric, std::string_view name) {
  // Code 7, numeric, name "Port" gives "7 1Port".
  return SendText(std::to_string(code) + ' ' + (numeric ? '1' : '0') + std::string(name));
}

int CEngineLink::SendSetting(int32_t code, std::string_view name, int32_t number) {
  // The digit after the second space tells number from text: "Port" set to 80 under code 7 gives
  // "7 Port 180", while the text "abc" gives "7 Port 0abc".
  return SendText(std::to_string(code) + ' ' + std::string(name) + " 1" + std::to_string(number));
}

int CEngineLink::SendSetting(int32_t code, std::string_view name, std::string_view text) {
  return SendText(std::to_string(code) + ' ' + std::string(name) + " 0" + std::string(text));
}

int CEngineLink::SendObjectMessage(const CTzObject& record, int32_t code) {
  return Send(CObjectMessage::Build(code, record, '+'));
}

bool CEngineLink::IsClosed() const {
  return m_failed || (m_socket && m_socket->IsClosed());
}

size_t CEngineLink::QueuedBytes() const {
  if (m_socket) return m_socket->QueuedBytes();
  size_t bytes = 0;
  // Four bytes stand for each length prefix, so a waiting payload of 3 bytes counts as 7.
  for (const std::string& payload : m_pending) bytes += payload.size() + 4;
  return bytes;
}

size_t CEngineLink::QueuedFrames() const {
  return m_socket ? m_socket->QueuedFrames() : m_pending.size();
}

void CEngineLink::CloseLink() {
  if (m_lookupId >= 0) {
    QHostInfo::abortHostLookup(m_lookupId);
    m_lookupId = -1;
  }
  m_lookupContext.reset();
  m_pending.clear();
  // Set before the socket closes, so a callback from CloseConnection already sees the link closed.
  m_failed = true;
  if (m_socket) m_socket->CloseConnection();
}

void CEngineLink::OnSocketMessage(CTzMessage& message) {
  HandlerScope scope(m_handlerDepth);
  m_owner.OnLinkMessage(*this, message);
}

void CEngineLink::OnSocketConnected() {
  HandlerScope scope(m_handlerDepth);
  m_connected = true;
  m_owner.OnLinkConnected(*this);
}

void CEngineLink::OnSocketLost() {
  // The socket reports a refused connect from its constructor, before it is ours: Open
  // reports it then.
  if (!m_failed && !m_socket) return;
  if (m_lostReported) return;
  m_lostReported = true;
  HandlerScope scope(m_handlerDepth);
  m_owner.OnLinkLost(*this);
}
