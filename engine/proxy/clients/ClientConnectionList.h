#pragma once

#include "engine/proxy/clients/ProxyClientsScope.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/records/RecordHandles.h"
#include "engine/proxy/clients/ClientAnnouncer.h"
#include "engine/proxy/clients/ClientListSocket.h"
#include "engine/proxy/records/ClientConnection.h"
#include "platform/thread/CriticalSection.h"

class CClientConnectionListWorkerThread;

// One client as the list holds it. The connections of that client keep a reference to it
// from their request's start, so a request's later steps (its server, its end) change the
// record under its own lock alone; the list's lock is for the map.
class CClientListEntry {
 public:
  std::mutex m_lock;  // guards the record and the removed mark
  CClientConnection m_record;
  // Out of the map (swept or cleared): kept references then go the long way, by name.
  bool m_removed = false;
};

// The clients of the proxy: each browser machine by its dotted address, and the engine's
// own fetchers as "Prefetch" and "Scheduler". Connections tell the list when a request
// starts and ends; a worker thread removes, one client per 100 ms tick, clients that have
// no request and were last seen more than the idle limit ago (never less than 5 s), and
// when the last client goes the engine's own dial-up connection is hung up. Managers that
// subscribed hear of new (7), removed (8) and changed (9) clients through the announcer.
//
// Every client record carries a handle from the engine's counter as its object id.
//
// Thread safety: the list's lock guards the map; each client's own lock guards its record.
// A request takes the list's lock once, at its start; its later steps reach the client the
// connection keeps and take only that client's lock. In the engine's lock order the list's
// lock comes before a client's lock, and both before the browser-socket list lock (the
// open-socket hook runs under them) and the configuration server's client-array lock:
// announcements are made with the client's lock held, and the announcer only queues them.
// The hang-up runs after the locks are left.
class CClientConnectionList {
 public:
  // Each may be empty: text only 0; browser sockets count as open; no hang-up.
  struct Hooks {
    // LoadTextOnly, recorded in each new client.
    std::function<int32_t()> loadTextOnly;
    // The live list of browser-side sockets is not empty.
    std::function<bool()> anyBrowserSocketOpen;
    // Hang up the engine's own dial-up connection: the last client has gone.
    std::function<void()> requestHangUp;
  };

  static constexpr uint32_t kDefaultIdleLimitSeconds = 300;
  static constexpr int64_t kMinIdleSeconds = 5;
  static constexpr char kPrefetchClientName[] = "Prefetch";
  static constexpr char kSchedulerClientName[] = "Scheduler";

  // Starts the worker. `announcer` may be null (nothing is announced); it and `handles`
  // must outlive the list.
  CClientConnectionList(CRecordHandles& handles, CClientAnnouncer* announcer, Hooks hooks = {});
  // Stops the worker, waits for it, then removes every client without announcing it.
  ~CClientConnectionList();
  CClientConnectionList(const CClientConnectionList&) = delete;
  CClientConnectionList& operator=(const CClientConnectionList&) = delete;

  void SetIdleLimit(uint32_t seconds);
  uint32_t GetIdleLimit() const;

  // "Scheduler" for a request with both precache fields, "Prefetch" for one with the depth
  // field alone (each marks the socket), else the peer's address.
  std::string ClientName(CClientListSocket& socket);

  // A browser-side connection started a request: its client is made (and announced as new)
  // or, when the connection is not yet counted, its active count goes up (and a count
  // other than 1 is announced as a change).
  void RequestStarted(CClientListSocket& socket);
  // The connection has ended: its client's active count goes down. When the client is no
  // longer known and no browser-side socket is open at all, every client goes.
  void RequestEnded(CClientListSocket& socket);
  // The connection's request went to `serverAddress` (the address text the server side
  // connected to); with `makeCurrent` that is now the page the client views.
  void SetLastUrl(CClientListSocket& socket, const std::string& serverAddress, bool makeCurrent);

  // The prefetcher's view: pages that a client is viewing. No announcements.
  void SetCurrentPage(const std::string& clientName, const std::string& page);
  std::string GetCurrentPage(const std::string& clientName) const;
  bool Exists(const std::string& clientName) const;
  // Clients named by a dotted address (never below 0).
  int32_t GetAddressClientCount();

  // A manager subscribed: every client goes to `send` (as code 7 to that manager), each
  // marked announced first. Called under the lock; `send` must only queue.
  void SendAll(const std::function<void(const CClientConnection& client)>& send);

  // Removes one client, announcing it (8); hangs up when the list is then empty. Clients
  // leave through the sweep today (SweepStep); this is the form for one client by name,
  // kept though nothing calls it.
  void RemoveClient(const std::string& clientName);
  // Removes every client: no announcements, no hang-up.
  void RemoveAll();

  // One tick of the worker's sweep: looks at the next client after the one it looked at
  // last (or starts over at the first) and removes it when it is idle.
  void SweepStep();

  // Copies of the clients, in name order.
  std::vector<CClientConnection> GetAll() const;

 private:
  using ClientMap = std::map<std::string, std::shared_ptr<CClientListEntry>>;

  CClientListEntry* FindLocked(const std::string& clientName) const;
  // The client `socket` keeps, when it is still the one its name gives and in the map; the
  // caller then holds its lock through `held`.
  CClientListEntry* KeptLocked(CClientListSocket& socket, const std::string& name,
                               std::unique_lock<std::mutex>& held) const;
  void OnRequestStarted(CClientConnection& client, CClientListSocket& socket);
  void AnnounceChanged(const CClientConnection& client);
  bool BrowserSocketsOpen() const;
  // Removes the client that `it` names; true when that emptied the list.
  bool EraseLocked(ClientMap::iterator it, bool announce);

  CRecordHandles& m_handles;
  CClientAnnouncer* m_announcer;
  Hooks m_hooks;

  mutable tz::CriticalSection m_lock;
  ClientMap m_clients;
  uint32_t m_idleLimitSeconds = kDefaultIdleLimitSeconds;
  int32_t m_addressClientCount = 0;
  // The sweep's place: the name it looked at last, when it has started a round.
  bool m_sweepStarted = false;
  std::string m_sweepName;

  std::unique_ptr<CClientConnectionListWorkerThread> m_worker;
};
