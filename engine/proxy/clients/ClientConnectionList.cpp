/*
 * Tracks the proxy's clients, one record per client name, and tells the announcer of changes.
 * Connections report through RequestStarted and RequestEnded, while SweepStep drops idle clients
 * one at a time. The list's lock guards the map and each entry's own lock guards its record; where
 * both are taken, the list's comes first. A socket keeps its entry so that later requests can skip
 * the list's lock, and m_removed tells it when that entry has left the map.
 */
#include "engine/proxy/clients/ClientConnectionList.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "engine/proxy/clients/ClientConnectionListWorkerThread.h"
#include "engine/proxy/dns/NameResolver.h"
#include "platform/core/Clock.h"

CClientConnectionList::CClientConnectionList(CRecordHandles& handles, CClientAnnouncer* announcer,
                                             Hooks hooks)
    : m_handles(handles), m_announcer(announcer), m_hooks(std::move(hooks)) {
  m_worker = std::make_unique<CClientConnectionListWorkerThread>(*this);
}

CClientConnectionList::~CClientConnectionList() {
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

// Also marks the socket as scheduled or prefetch; RequestStarted reads those marks when it fills a
// new record, so the name must be taken first. Connections from one peer address share a client.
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

// The caller holds the list's lock until it has locked the entry, or the entry could be erased
// meanwhile.
CClientListEntry* CClientConnectionList::FindLocked(const std::string& clientName) const {
  const auto it = m_clients.find(clientName);
  return it == m_clients.end() ? nullptr : it->second.get();
}

// Returns the entry locked through `held`, or null with `held` untouched, so that the caller can
// then take the list's lock first, as the order demands. An entry kept under another name is
// refused.
CClientListEntry* CClientConnectionList::KeptLocked(CClientListSocket& socket, const std::string& name,
                                                    std::unique_lock<std::mutex>& held) const {
  const std::shared_ptr<CClientListEntry> kept = socket.KeptClient();
  // The name is set before the entry is shared and never changes.
  if (!kept || kept->m_record.m_clientName != name) return nullptr;
  std::unique_lock<std::mutex> lock(kept->m_lock);
  if (kept->m_removed) return nullptr;
  held = std::move(lock);
  return kept.get();  // the socket keeps it alive
}

// Without the hook the answer is yes, which keeps counted clients and stops RequestEnded from
// clearing the list.
bool CClientConnectionList::BrowserSocketsOpen() const {
  return !m_hooks.anyBrowserSocketOpen || m_hooks.anyBrowserSocketOpen();
}

void CClientConnectionList::AnnounceChanged(const CClientConnection& client) {
  if (m_announcer != nullptr && client.m_announced != 0) m_announcer->AnnounceClientChanged(client);
}

// Counts connections, not requests: a socket adds one the first time only. A count of 1 afterwards
// is not announced, so a lone connection's requests stay quiet; with a second connection it is 2,
// and requests on either announce a change.
void CClientConnectionList::OnRequestStarted(CClientConnection& client, CClientListSocket& socket) {
  if (!socket.IsCounted()) {
    ++client.m_activeCount;
    socket.SetCounted();
  }
  client.m_lastSeen = tz::WallTime();
  if (client.m_activeCount != 1) AnnounceChanged(client);
}

void CClientConnectionList::RequestStarted(CClientListSocket& socket) {
  const std::string name = ClientName(socket);
  // A kept browser's next request finds its client where its first left it, without the
  // list's lock, which every thread's requests share.
  {
    std::unique_lock<std::mutex> held;
    if (CClientListEntry* kept = KeptLocked(socket, name, held)) {
      OnRequestStarted(kept->m_record, socket);
      return;
    }
  }
  // Lookup and insertion happen under one hold of the list's lock, so two first requests of a
  // client cannot both create it.
  tz::CriticalSection::Lock lock(m_lock);
  if (const auto it = m_clients.find(name); it != m_clients.end()) {
    CClientListEntry& entry = *it->second;
    {
      std::lock_guard<std::mutex> held(entry.m_lock);
      OnRequestStarted(entry.m_record, socket);
    }
    socket.KeepClient(it->second);
    return;
  }
  auto entry = std::make_shared<CClientListEntry>();
  CClientConnection& client = entry->m_record;
  client.SetObjectId(m_handles.Next());
  client.m_peerAddress = socket.GetPeerAddress();
  client.m_textOnly = m_hooks.loadTextOnly ? m_hooks.loadTextOnly() : 0;
  client.m_prefetchClient = socket.IsPrefetchRequest() ? 1 : 0;
  client.m_schedulerClient = socket.IsScheduledRequest() ? 1 : 0;
  client.m_clientName = name;
  OnRequestStarted(client, socket);  // a count of 1: no change to announce
  client.m_created = client.m_lastSeen;
  client.m_announced = client.GetObjectId();
  m_clients.emplace(name, entry);
  if (CNameResolver::IsDottedAddress(name)) ++m_addressClientCount;
  socket.KeepClient(entry);
  std::lock_guard<std::mutex> held(entry->m_lock);
  if (m_announcer != nullptr) m_announcer->AnnounceClientAdded(client);
}

// Expects one call per connection: the counted mark stays set on the socket, so a further call
// would take off another one, down to 0.
void CClientConnectionList::RequestEnded(CClientListSocket& socket) {
  const std::string name = ClientName(socket);
  std::unique_lock<std::mutex> held;
  CClientListEntry* entry = KeptLocked(socket, name, held);
  // A client swept or cleared while the connection ran is looked for again by its name.
  std::optional<tz::CriticalSection::Lock> lock;
  if (entry == nullptr) {
    lock.emplace(m_lock);
    entry = FindLocked(name);
    if (entry != nullptr) held = std::unique_lock<std::mutex>(entry->m_lock);
  }
  if (entry != nullptr) {
    CClientConnection& client = entry->m_record;
    // A connection that never started a request was never counted, and must not take
    // another connection's count away.
    if (socket.IsCounted()) client.m_activeCount = std::max(client.m_activeCount - 1, 0);
    client.m_lastSeen = tz::WallTime();
    return;
  }
  // Reached when no entry was found. The list's lock is still held and RemoveAll takes it again,
  // so that lock must allow re-entry by its owner.
  if (!BrowserSocketsOpen()) RemoveAll();
}

void CClientConnectionList::SetLastUrl(CClientListSocket& socket, const std::string& serverAddress,
                                       bool makeCurrent) {
  if (serverAddress.empty()) return;
  const std::string name = ClientName(socket);
  std::unique_lock<std::mutex> held;
  CClientListEntry* entry = KeptLocked(socket, name, held);
  std::optional<tz::CriticalSection::Lock> lock;
  if (entry == nullptr) {
    lock.emplace(m_lock);
    entry = FindLocked(name);
    if (entry == nullptr) return;
    held = std::unique_lock<std::mutex>(entry->m_lock);
  }
  CClientConnection& client = entry->m_record;
  client.m_lastServer = serverAddress;
  if (makeCurrent) client.m_currentPage = serverAddress;
  client.m_lastSeen = tz::WallTime();
  AnnounceChanged(client);
}

void CClientConnectionList::SetCurrentPage(const std::string& clientName, const std::string& page) {
  tz::CriticalSection::Lock lock(m_lock);
  if (CClientListEntry* entry = FindLocked(clientName)) {
    std::lock_guard<std::mutex> held(entry->m_lock);
    entry->m_record.m_currentPage = page;
  }
}

std::string CClientConnectionList::GetCurrentPage(const std::string& clientName) const {
  tz::CriticalSection::Lock lock(m_lock);
  CClientListEntry* entry = FindLocked(clientName);
  if (entry == nullptr) return std::string();
  std::lock_guard<std::mutex> held(entry->m_lock);
  return entry->m_record.m_currentPage;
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

// Holding the list's lock throughout means a new client is either sent here or announced later by
// RequestStarted. `send` runs under the entry's lock too, so it must not call back into the list.
void CClientConnectionList::SendAll(const std::function<void(const CClientConnection& client)>& send) {
  tz::CriticalSection::Lock lock(m_lock);
  for (auto& [name, entry] : m_clients) {
    std::lock_guard<std::mutex> held(entry->m_lock);
    entry->m_record.m_announced = entry->m_record.GetObjectId();
    send(entry->m_record);
  }
}

// The caller holds the list's lock. Returns true when the last client went, the callers' cue to
// hang up.
bool CClientConnectionList::EraseLocked(ClientMap::iterator it, bool announce) {
  {
    CClientListEntry& entry = *it->second;
    std::lock_guard<std::mutex> held(entry.m_lock);
    if (announce && m_announcer != nullptr) m_announcer->AnnounceClientRemoved(entry.m_record);
    entry.m_record.m_announced = 0;
    entry.m_removed = true;
  }
  // The entry's lock is released by now, since erasing can destroy the entry with its mutex; the
  // name is read before the erase frees it.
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

// Unlike RemoveClient, this announces no removals and asks for no hang-up. Entries are marked
// removed for sockets that still keep them, which then look the name up again.
void CClientConnectionList::RemoveAll() {
  tz::CriticalSection::Lock lock(m_lock);
  for (auto& [name, entry] : m_clients) {
    std::lock_guard<std::mutex> held(entry->m_lock);
    entry->m_removed = true;
  }
  m_clients.clear();
  m_addressClientCount = 0;
  m_sweepStarted = false;
}

// Looks at one client per call. The place is kept as a name, not an iterator, so clients may come
// and go between calls. With clients a, b and c, three calls check them, the fourth only resets,
// and the fifth starts again at a.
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
    bool idle = false;
    {
      std::lock_guard<std::mutex> held(it->second->m_lock);
      const CClientConnection& client = it->second->m_record;
      const int64_t idleSeconds = tz::WallTime() - client.m_lastSeen;
      const int64_t limit = std::max<int64_t>(m_idleLimitSeconds, kMinIdleSeconds);
      // With a limit of 600, 600 idle seconds keep the client and 601 may remove it. One that
      // still counts connections goes only when no browser socket is open.
      idle = idleSeconds > limit && (client.m_activeCount <= 0 || !BrowserSocketsOpen());
    }
    if (idle) hangUp = EraseLocked(it, true);
  }
  if (hangUp && m_hooks.requestHangUp) m_hooks.requestHangUp();
}

std::vector<CClientConnection> CClientConnectionList::GetAll() const {
  tz::CriticalSection::Lock lock(m_lock);
  std::vector<CClientConnection> copies;
  copies.reserve(m_clients.size());
  for (const auto& [name, entry] : m_clients) {
    std::lock_guard<std::mutex> held(entry->m_lock);
    copies.push_back(entry->m_record);
    // Set by hand so that the copy carries the count however the record's own copying treats it.
    copies.back().m_activeCount = entry->m_record.m_activeCount;
  }
  return copies;
}
