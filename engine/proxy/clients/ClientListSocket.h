#pragma once

#include "engine/proxy/clients/ProxyClientsScope.h"

#include <memory>
#include <string>

class CClientListEntry;

// What the client list reads and marks on a browser-side connection: who is asking (the
// peer, or the engine's own fetchers by their private request fields) and the marks that
// keep one connection from being counted twice.
//
// Called under the client list's lock: an implementation only reads and sets its own
// fields.
class CClientListSocket {
 public:
  virtual ~CClientListSocket() = default;

  // The peer's dotted address.
  virtual std::string GetPeerAddress() const = 0;
  // The request header carries the private precache depth field, or max depth field.
  virtual bool HasPrecacheDepth() const = 0;
  virtual bool HasPrecacheMaxDepth() const = 0;

  // The connection has been counted in its client's active count.
  virtual bool IsCounted() const = 0;
  virtual void SetCounted() = 0;
  virtual bool IsPrefetchRequest() const = 0;
  virtual void SetPrefetchRequest() = 0;
  virtual bool IsScheduledRequest() const = 0;
  virtual void SetScheduledRequest() = 0;

  // The client the list found when this connection's request started. Kept on the
  // connection, it lets the rest of the request reach its record without the list's lock;
  // a socket that keeps nothing is looked up by name each time.
  virtual std::shared_ptr<CClientListEntry> KeptClient() const { return nullptr; }
  virtual void KeepClient(std::shared_ptr<CClientListEntry> /*client*/) {}
};
