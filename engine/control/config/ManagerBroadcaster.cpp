/*
 * Owns the configuration protocol object and passes the engine's announcements to it. Every
 * announcement ends up in WithProtocol, which holds the shared lock while the protocol works and
 * answers 0 when there is none. Open and Close take the same lock exclusively, but only to swap or
 * free the pointer. A protocol that failed to listen is kept too, so code that reaches for its
 * server checks the server first.
 */
#include "engine/control/config/ManagerBroadcaster.h"

#include <mutex>
#include <utility>

#include "common/records/ConfigCodes.h"
#include "engine/control/config/ConfigProtocol.h"

CManagerBroadcaster::CManagerBroadcaster() = default;

CManagerBroadcaster::~CManagerBroadcaster() {
  Close();
}

bool CManagerBroadcaster::Open(std::unique_ptr<CConfigProtocol> protocol, int32_t port) {
  Close();
  // Runs before the lock is taken, so opening the socket holds up no announcing thread; until the
  // pointer is stored, those threads get 0. The range check comes before the cast, which would
  // turn -1 into a huge unsigned number.
  const bool listening =
      protocol && port >= 0 && port <= 65535 && protocol->Open(static_cast<unsigned>(port));
  std::unique_lock<std::shared_mutex> lock(m_lock);
  m_protocol = std::move(protocol);
  return listening;
}

void CManagerBroadcaster::Close() {
  std::unique_lock<std::shared_mutex> lock(m_lock);
  // Freed under the lock, so that no notice from another thread is still using it.
  m_protocol.reset();
}

unsigned CManagerBroadcaster::Port() const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  return m_protocol && m_protocol->IsListening() ? m_protocol->Port() : 0;
}

// The call runs with the shared lock held, so several threads can announce at once. It must not
// lead back to Open or Close, which would wait for the lock its own thread holds.
template <class Call>
int CManagerBroadcaster::WithProtocol(const Call& call) {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  return m_protocol ? call(*m_protocol) : 0;
}

int CManagerBroadcaster::ToClientSubscribers(const CTzObject& record, int code, char mark) {
  return WithProtocol([&](CConfigProtocol& p) { return p.BroadcastToClientSubscribers(record, code, mark); });
}

int CManagerBroadcaster::ToRequestSubscribers(const CTzObject& record, int code, char mark) {
  return WithProtocol(
      [&](CConfigProtocol& p) { return p.BroadcastToRequestSubscribers(record, code, mark); });
}

int CManagerBroadcaster::BroadcastClientAdded(const CTzObject& client) {
  return ToClientSubscribers(client, config_code::kReplyClient, '+');
}

int CManagerBroadcaster::BroadcastClientRemoved(const CTzObject& client) {
  return ToClientSubscribers(client, config_code::kReplyClientGone, '-');
}

// A change carries the same '+' mark as an addition, so only the code tells the two apart; a
// removal carries '-'.
int CManagerBroadcaster::BroadcastClientChanged(const CTzObject& client) {
  return ToClientSubscribers(client, config_code::kReplyClientChanged, '+');
}

int CManagerBroadcaster::BroadcastRequestStarted(const CTzObject& request) {
  return ToRequestSubscribers(request, config_code::kReplyRequest, '+');
}

int CManagerBroadcaster::BroadcastRequestChanged(const CTzObject& request) {
  return ToRequestSubscribers(request, config_code::kReplyRequestChanged, '+');
}

int CManagerBroadcaster::BroadcastRequestEnded(const CTzObject& request) {
  return ToRequestSubscribers(request, config_code::kReplyRequestEnded, '-');
}

int CManagerBroadcaster::SendMessageBoxToManagers(const std::string& text, unsigned style) {
  return WithProtocol([&](CConfigProtocol& p) { return p.SendMessageBox(text, style); });
}

int CManagerBroadcaster::BroadcastSettingReply(int32_t replyCode, const std::string& name, int32_t value) {
  return WithProtocol([&](CConfigProtocol& p) { return p.BroadcastSettingReply(replyCode, name, value); });
}

int CManagerBroadcaster::BroadcastClientPayload(std::string_view payload) {
  return WithProtocol([&](CConfigProtocol& p) {
    if (!p.Server()) return 0;
    return p.Server()->Broadcast(payload,
                                 [](const CConfigClientSocket& client) { return client.WantsClientList(); });
  });
}

int CManagerBroadcaster::BroadcastScheduleItemChanged(const CTzObject& item) {
  return WithProtocol([&](CConfigProtocol& p) {
    return p.Server() ? p.Server()->BroadcastObject(item, config_code::kReplyScheduleChanged) : 0;
  });
}

// Takes the handle and class name instead of a record, so the item itself need not exist any more.
int CManagerBroadcaster::BroadcastScheduleItemDeleted(uint32_t handle, const char* className) {
  return WithProtocol([&](CConfigProtocol& p) {
    return p.Server()
               ? p.Server()->SendDeletion(nullptr, config_code::kReplyScheduleDeleted, handle, className)
               : 0;
  });
}

// WithProtocol carries an int, so the bool travels as 1 or 0, and a missing protocol reads as
// false.
bool CManagerBroadcaster::WakeLocalManager() {
  return WithProtocol([](CConfigProtocol& p) { return p.WakeLocalManager() ? 1 : 0; }) != 0;
}
