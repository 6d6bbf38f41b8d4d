/*
 * Opens a listening port, turns each incoming peer into a connection in m_clients, and fans frames
 * out to one or many of them. A connection enters the array before it is accepted and leaves
 * through DestroyClient, which tells the owner, or DiscardClient, which does not. Sends come down
 * to SendFrameTo, which builds nothing itself: its callers check the size and make one frame that
 * all receivers share. m_clientLock guards the array and m_walkDepth, so closing a connection
 * during a walk is put off instead of erasing an entry under the loop.
 */
#include "common/net/ConfigListenSocket.h"

#include <algorithm>
#include <utility>

#include "common/records/ErrorSink.h"
#include "common/records/TextFormat.h"
#include "common/records/TzObject.h"
#include "platform/core/StringTable.h"
#include "platform/net/SocketError.h"

namespace {

// The engine's texts for the server's start.
constexpr uint32_t kListenSocketCreated = 103;
constexpr uint32_t kListeningOnPort = 104;
constexpr uint32_t kUnableToListen = 105;
constexpr uint32_t kUnableToCreateListenSocket = 106;

constexpr int kBacklog = 5;

// Counts a walk of the client array; held with the client-array lock.
class WalkGuard {
 public:
  // A count, not a flag, because walks nest: a visitor of ForEachClient that broadcasts takes the
  // depth from 1 to 2 and back to 1, and the outer walk stays marked.
  explicit WalkGuard(int& depth) : m_depth(depth) { ++m_depth; }
  ~WalkGuard() { --m_depth; }
  WalkGuard(const WalkGuard&) = delete;
  WalkGuard& operator=(const WalkGuard&) = delete;

 private:
  int& m_depth;
};

}  // namespace

CConfigListenSocket::CConfigListenSocket(CConfigServerOwner& owner, const std::string& bindAddress,
                                         unsigned port, CErrorSink* errors)
    : m_owner(owner), m_errors(errors), m_port(port) {
  if (!Create(port, bindAddress, kAllEvents)) {
    Report(kErrorCannotCreateListen, kUnableToCreateListenSocket, GetLastError());
    return;
  }
  std::string address;
  unsigned bound = 0;
  // Read back before the first report, so that with port 0 the texts name the port really bound;
  // if the query fails, the asked port stays.
  if (GetSockName(address, bound)) m_port = bound;
  Report(kErrorListenSocket, kListenSocketCreated, 0);
  if (!Listen(kBacklog)) {
    Report(kErrorCannotListen, kUnableToListen, GetLastError());
    return;
  }
  m_listening = true;
  Report(kErrorListenSocket, kListeningOnPort, 0);
}

CConfigListenSocket::~CConfigListenSocket() {
  tz::AsyncSocket::Close();
  m_listening = false;
  std::vector<std::unique_ptr<CConfigClientSocket>> clients;
  {
    tz::CriticalSection::Lock lock(m_clientLock);
    // Emptied under the lock but freed outside it, so no connection takes its send lock while the
    // client-array lock is held.
    clients.swap(m_clients);
  }
  for (std::unique_ptr<CConfigClientSocket>& client : clients) {
    CConfigClientSocket* raw = client.get();
    if (raw->m_hookDepth > 0) {
      raw->Orphan(std::move(client));  // freed when its hook returns
    } else {
      client.reset();
    }
  }
}

void CConfigListenSocket::Report(int32_t kind, uint32_t stringId, int code) {
  if (m_errors == nullptr) return;
  const std::string port = std::to_string(m_port);
  m_errors->ReportError(kind, code, FormatText(tz::LoadString(stringId), {port}));
}

void CConfigListenSocket::OnAccept(int) {
  std::unique_ptr<CConfigClientSocket> created = m_owner.CreateClient(*this);
  if (!created) {
    // Taken off the queue and closed at once, so that it is not reported again.
    tz::AsyncSocket refused;
    Accept(refused);
    return;
  }
  CConfigClientSocket& client = *created;
  {
    tz::CriticalSection::Lock lock(m_clientLock);
    // The array owns the connection from here; `client` stays valid when the vector grows, since
    // only the pointers move.
    m_clients.push_back(std::move(created));
  }
  if (!Accept(client)) {
    // The owner never admitted this peer, so it gets no OnClientClosed for it.
    DiscardClient(client);
    return;
  }
  unsigned peerPort = 0;
  if (!client.GetPeerName(client.m_peerAddress, peerPort)) {
    client.OnClose(tz::kWsaeConnRefused);
    return;
  }
  client.EnterHook();
  const bool admitted = m_owner.AdmitPeer(client, client.m_peerAddress);
  // False means the connection was freed during the hook, so `client` must not be touched. The
  // hook is left before a refusal closes it, so that close need not wait for the hook.
  if (!client.LeaveHook()) return;
  if (!admitted) client.OnClose(tz::kWsaeConnRefused);
}

// Stops accepting only: the connections already in the array stay.
void CConfigListenSocket::OnClose(int) {
  tz::AsyncSocket::Close();
  m_listening = false;
}

void CConfigListenSocket::DestroyClient(CConfigClientSocket& client, int error) {
  std::unique_ptr<CConfigClientSocket> owned;
  {
    tz::CriticalSection::Lock lock(m_clientLock);
    // Walkers hold the lock for their whole walk, so a depth above 0 seen here can only be this
    // thread's own.
    if (m_walkDepth > 0) {
      // This thread is walking the array further up the stack.
      lock.Unlock();
      client.RepostClose(error);
      return;
    }
    auto it = std::find_if(
        m_clients.begin(), m_clients.end(),
        [&](const std::unique_ptr<CConfigClientSocket>& entry) { return entry.get() == &client; });
    // Already taken out, so a second close neither frees it twice nor tells the owner again.
    if (it == m_clients.end()) return;
    owned = std::move(*it);
    m_clients.erase(it);
  }
  // Out of the array (and its lock) before the connection takes its send lock to go.
  m_owner.OnClientClosed(*owned, error);
  owned.reset();
}

void CConfigListenSocket::DiscardClient(CConfigClientSocket& client) {
  // Declared outside the block so that the connection is freed after the lock is released.
  std::unique_ptr<CConfigClientSocket> owned;
  {
    tz::CriticalSection::Lock lock(m_clientLock);
    auto it = std::find_if(
        m_clients.begin(), m_clients.end(),
        [&](const std::unique_ptr<CConfigClientSocket>& entry) { return entry.get() == &client; });
    if (it == m_clients.end()) return;
    owned = std::move(*it);
    m_clients.erase(it);
  }
}

int CConfigListenSocket::SendFrameTo(CConfigClientSocket* to, const std::shared_ptr<const std::string>& frame,
                                     const ClientFilter& filter) {
  // A direct send skips the owner's check, the filter and the array lock, so the caller must keep
  // `to` alive.
  if (to != nullptr) return to->SendFrame(frame) >= 0 ? 1 : 0;
  int reached = 0;
  tz::CriticalSection::Lock lock(m_clientLock);
  // Declared after the lock, hence destroyed before it: the depth is lowered while the lock is
  // still held.
  WalkGuard walk(m_walkDepth);
  for (const std::unique_ptr<CConfigClientSocket>& client : m_clients) {
    if (!m_owner.MayReceiveBroadcast(*client)) continue;
    if (filter && !filter(*client)) continue;
    if (client->SendFrame(frame) >= 0) ++reached;
  }
  return reached;
}

int CConfigListenSocket::SendPayload(CConfigClientSocket* to, std::string_view payload) {
  if (payload.empty() || payload.size() > CConfigClientSocket::kMaxPayload) return 0;
  return SendFrameTo(to, CConfigClientSocket::MakeFrame(payload), {});
}

int CConfigListenSocket::SendText(CConfigClientSocket* to, std::string_view text) {
  // The terminating zero counts too: 16,777,215 characters make a payload of exactly 16 MiB, and
  // one more is refused.
  if (text.size() >= CConfigClientSocket::kMaxPayload) return 0;
  return SendFrameTo(to, CConfigClientSocket::MakeTextFrame(text), {});
}

int CConfigListenSocket::SendObject(CConfigClientSocket* to, const CTzObject& record, int code, char mark) {
  return SendPayload(to, CObjectMessage::Build(code, record, mark));
}

int CConfigListenSocket::SendDeletion(CConfigClientSocket* to, int code, uint32_t handle,
                                      std::string_view className) {
  return SendPayload(to, CObjectMessage::BuildDeletion(code, handle, className));
}

int CConfigListenSocket::Broadcast(std::string_view payload, const ClientFilter& filter) {
  if (payload.empty() || payload.size() > CConfigClientSocket::kMaxPayload) return 0;
  return SendFrameTo(nullptr, CConfigClientSocket::MakeFrame(payload), filter);
}

int CConfigListenSocket::BroadcastText(std::string_view text, const ClientFilter& filter) {
  if (text.size() >= CConfigClientSocket::kMaxPayload) return 0;
  return SendFrameTo(nullptr, CConfigClientSocket::MakeTextFrame(text), filter);
}

void CConfigListenSocket::ForEachClient(const std::function<void(CConfigClientSocket&)>& visit) {
  tz::CriticalSection::Lock lock(m_clientLock);
  WalkGuard walk(m_walkDepth);
  for (const std::unique_ptr<CConfigClientSocket>& client : m_clients) visit(*client);
}

size_t CConfigListenSocket::ClientCount() const {
  // Counts connections still being admitted as well.
  tz::CriticalSection::Lock lock(m_clientLock);
  return m_clients.size();
}
