/*
 * Tracks the clients that send requests through the proxy, one record per client name, and reports
 * arrivals, changes and removals to the announcer. Connections call in when a request starts or
 * ends, which updates the active count and the last-seen time; SweepStep later removes records
 * that have been idle too long. The map, the counters and the sweep position are guarded by
 * m_lock. When an announced erase empties the list, the hang-up hook runs after the lock is
 * released.
 */
#include "engine/proxy/ClientConnectionList.h"

#include <algorithm>
#include <utility>

#include "engine/proxy/ClientConnectionListWorkerThread.h"
#include "engine/proxy/NameResolver.h"
#include "platform/core/Clock.h"

CClientConnectionList::CClientConnectionList(CRecordHandles& handles, CClientAnnouncer* announcer,
                                             Hooks hooks)
    : m_handles(handles), m_announcer(announcer), m_hooks(std::move(hooks)) {
  m_worker = std::make_unique<CClientConnectionListWorkerThread>(*this);
}

CClientConnectionList::~CClientConnectionList() {
  // The worker was given a reference to this list, so it is destroyed before the records are.
  m_worker.reset();
  RemoveAll();
}

void CClientConnectionList::SetIdleLimit(uint32_t seconds) {
  tz::CriticalSection::Lock lock(m_lock);
  m_idleLimitSeconds = seconds;
}

uint32_t CClientConnectionList::GetIdleLimit() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_idleLimitSeconds;
}

// Precache requests are pooled under two fixed names instead of the peer address. The call also
// marks the socket, and RequestStarted reads those marks, so it has to ask for the name first.
std::string CClientConnectionList::ClientName(CClientListSocket& socket) {
  if (socket.HasPrecacheDepth()) {
    if (socket.HasPrecacheMaxDepth()) {
      socket.SetScheduledRequest();
      return kSchedulerClientName;
    }
    socket.SetPrefetchRequest();
    return kPrefetchClientName;
  }
  return socket.GetPeerAddress();
}

CClientConnection* CClientConnectionList::FindLocked(const std::string& clientName) const {
  const auto it = m_clients.find(clientName);
  return it == m_clients.end() ? nullptr : it->second.get();
}

bool CClientConnectionList::BrowserSocketsOpen() const {
  // Without a hook, sockets are taken to be open: RequestEnded then doesn't clear the list, and
  // the sweep spares clients with a count above 0.
  return !m_hooks.anyBrowserSocketOpen || m_hooks.anyBrowserSocketOpen();
}

void CClientConnectionList::AnnounceChanged(const CClientConnection& client) {
  if (m_announcer != nullptr && client.m_announced != 0) m_announcer->AnnounceClientChanged(client);
}

void CClientConnectionList::OnRequestStarted(CClientConnection& client, CClientListSocket& socket) {
  if (!socket.IsCounted()) {
    ++client.m_activeCount;
    socket.SetCounted();
  }
  client.m_lastSeen = tz::WallTime();
  // A count of 1 is not announced as a change; a second connection takes it to 2 and is.
  if (client.m_activeCount != 1) AnnounceChanged(client);
}

void CClientConnectionList::RequestStarted(CClientListSocket& socket) {
  tz::CriticalSection::Lock lock(m_lock);
  const std::string name = ClientName(socket);
  if (CClientConnection* client = FindLocked(name)) {
    OnRequestStarted(*client, socket);
    return;
  }
  auto client = std::make_unique<CClientConnection>();
  client->SetObjectId(m_handles.Next());
  client->m_peerAddress = socket.GetPeerAddress();
  client->m_textOnly = m_hooks.loadTextOnly ? m_hooks.loadTextOnly() : 0;
  client->m_prefetchClient = socket.IsPrefetchRequest() ? 1 : 0;
  client->m_schedulerClient = socket.IsScheduledRequest() ? 1 : 0;
  client->m_clientName = name;
  OnRequestStarted(*client, socket);  // a count of 1: no change to announce
  client->m_created = client->m_lastSeen;
  CClientConnection& stored = *m_clients.emplace(name, std::move(client)).first->second;
  if (CNameResolver::IsDottedAddress(name)) ++m_addressClientCount;
  // The handle serves as the mark that lets AnnounceChanged report this client; zero would silence
  // it.
  stored.m_announced = stored.GetObjectId();
  if (m_announcer != nullptr) m_announcer->AnnounceClientAdded(stored);
}

void CClientConnectionList::RequestEnded(CClientListSocket& socket) {
  tz::CriticalSection::Lock lock(m_lock);
  const std::string name = ClientName(socket);
  if (CClientConnection* client = FindLocked(name)) {
    // A connection that never started a request was never counted, and must not take
    // another connection's count away.
    if (socket.IsCounted()) client->m_activeCount = std::max(client->m_activeCount - 1, 0);
    client->m_lastSeen = tz::WallTime();
    return;
  }
  // The client is unknown and no browser socket is open, so the whole list goes at once,
  // unannounced. RemoveAll locks m_lock again while it is held here, which needs a lock its owner
  // can re-enter.
  if (!BrowserSocketsOpen()) RemoveAll();
}

void CClientConnectionList::SetLastUrl(CClientListSocket& socket, const std::string& serverAddress,
                                       bool makeCurrent) {
  if (serverAddress.empty()) return;
  tz::CriticalSection::Lock lock(m_lock);
  CClientConnection* client = FindLocked(ClientName(socket));
  if (client == nullptr) return;
  client->m_lastServer = serverAddress;
  if (makeCurrent) client->m_currentPage = serverAddress;
  client->m_lastSeen = tz::WallTime();
  AnnounceChanged(*client);
}

void CClientConnectionList::SetCurrentPage(const std::string& clientName, const std::string& page) {
  tz::CriticalSection::Lock lock(m_lock);
  if (CClientConnection* client = FindLocked(clientName)) client->m_currentPage = page;
}

std::string CClientConnectionList::GetCurrentPage(const std::string& clientName) const {
  tz::CriticalSection::Lock lock(m_lock);
  const CClientConnection* client = FindLocked(clientName);
  return client == nullptr ? std::string() : client->m_currentPage;
}

bool CClientConnectionList::Exists(const std::string& clientName) const {
  tz::CriticalSection::Lock lock(m_lock);
  return FindLocked(clientName) != nullptr;
}

int32_t CClientConnectionList::GetAddressClientCount() {
  tz::CriticalSection::Lock lock(m_lock);
  if (m_addressClientCount < 0) m_addressClientCount = 0;
  return m_addressClientCount;
}

void CClientConnectionList::SendAll(const std::function<void(const CClientConnection& client)>& send) {
  tz::CriticalSection::Lock lock(m_lock);
  for (auto& [name, client] : m_clients) {
    client->m_announced = client->GetObjectId();
    send(*client);
  }
}

// The caller holds m_lock and must not use the iterator afterwards. True means this erase emptied
// the list, which is the cue for the hang-up hook.
bool CClientConnectionList::EraseLocked(ClientMap::iterator it, bool announce) {
  CClientConnection& client = *it->second;
  if (announce && m_announcer != nullptr) m_announcer->AnnounceClientRemoved(client);
  client.m_announced = 0;
  if (CNameResolver::IsDottedAddress(it->first)) --m_addressClientCount;
  m_clients.erase(it);
  return m_clients.empty();
}

void CClientConnectionList::RemoveClient(const std::string& clientName) {
  bool hangUp = false;
  {
    tz::CriticalSection::Lock lock(m_lock);
    const auto it = m_clients.find(clientName);
    if (it == m_clients.end()) return;
    hangUp = EraseLocked(it, true);
  }
  // The hang-up waits for the dialer: connection threads must not wait for it too.
  if (hangUp && m_hooks.requestHangUp) m_hooks.requestHangUp();
}

// Tells neither the announcer nor the hang-up hook, unlike RemoveClient.
void CClientConnectionList::RemoveAll() {
  tz::CriticalSection::Lock lock(m_lock);
  m_clients.clear();
  m_addressClientCount = 0;
  m_sweepStarted = false;
}

// Looks at one client per call. The position is kept as a name because an iterator could be erased
// between calls: with A, B and C, after B is visited and removed, upper_bound("B") still finds C.
// The call after C finds the end and only resets the round.
void CClientConnectionList::SweepStep() {
  bool hangUp = false;
  {
    tz::CriticalSection::Lock lock(m_lock);
    const auto it = m_sweepStarted ? m_clients.upper_bound(m_sweepName) : m_clients.begin();
    if (it == m_clients.end()) {
      m_sweepStarted = false;  // the next tick starts a new round
      return;
    }
    m_sweepStarted = true;
    m_sweepName = it->first;
    const CClientConnection& client = *it->second;
    const int64_t idleSeconds = tz::WallTime() - client.m_lastSeen;
    const int64_t limit = std::max<int64_t>(m_idleLimitSeconds, kMinIdleSeconds);
    // The idle time must exceed the limit: at an effective 600, a client idle for 600 seconds
    // stays and one at 601 may go. A count above 0 protects it only while browser sockets are
    // open.
    if (idleSeconds > limit && (client.m_activeCount <= 0 || !BrowserSocketsOpen()))
      hangUp = EraseLocked(it, true);
  }
  if (hangUp && m_hooks.requestHangUp) m_hooks.requestHangUp();
}

std::vector<CClientConnection> CClientConnectionList::GetAll() const {
  tz::CriticalSection::Lock lock(m_lock);
  std::vector<CClientConnection> copies;
  copies.reserve(m_clients.size());
  for (const auto& [name, client] : m_clients) {
    copies.push_back(*client);
    // Set separately, so the copy has the count whether or not copying a record carries it.
    copies.back().m_activeCount = client->m_activeCount;
  }
  return copies;
}
