#pragma once

#include "engine/proxy/clients/ProxyClientsScope.h"

#include "engine/proxy/records/ClientConnection.h"

// Where the client list announces its changes to the managers that subscribed to it: a
// new client (code 7, '+'), a removed one (code 8, '-') and a change of an announced one
// (code 9, '+').
//
// Called with the client list's lock held and the record valid only for the call: an
// implementation copies the record's bytes (CObjectMessage::Build) and queues them to the
// thread that owns the manager connections; it never sends from here, and it never calls
// back into the client list.
class CClientAnnouncer {
 public:
  virtual ~CClientAnnouncer() = default;

  virtual void AnnounceClientAdded(const CClientConnection& client) = 0;
  virtual void AnnounceClientRemoved(const CClientConnection& client) = 0;
  virtual void AnnounceClientChanged(const CClientConnection& client) = 0;
};
