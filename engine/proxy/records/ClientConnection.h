#pragma once

#include "engine/proxy/records/ProxyRecordsScope.h"

#include <cstdint>
#include <string>

#include "common/records/TzObject.h"

// One client of the proxy, as the engine's client list keeps it and the manager's Active
// Clients page shows it: a browser machine named by its dotted address, or one of the
// engine's own fetchers ("Prefetch", "Scheduler").
//
// Serialized after the base part: version 1, peer address, last server, current page,
// client name, last seen, created, announced, text only, prefetch client, scheduler
// client. The active count is the engine's alone and does not travel.
class CClientConnection : public CTzObject {
  TZ_DECLARE_RECORD(CClientConnection)

  static constexpr uint32_t kVersion = 1;

  CClientConnection() = default;

  void Serialize(tz::Archive& ar) override;

  std::string m_peerAddress;  // the browser side's peer when the client was made
  std::string m_lastServer;   // the server address of the client's latest request
  std::string m_currentPage;  // the server address of the page the client is viewing
  std::string m_clientName;   // the key
  int64_t m_lastSeen = 0;
  int64_t m_created = 0;
  uint32_t m_announced = 0;  // the record's handle once sent to managers as a new client
  int32_t m_textOnly = 0;    // LoadTextOnly when the client was made
  int32_t m_prefetchClient = 0;
  int32_t m_schedulerClient = 0;
  int32_t m_activeCount = 0;  // browser connections with a request started and not ended
};
