#pragma once

#include "engine/proxy/clients/ProxyClientsScope.h"

#include <functional>
#include <string>

#include "engine/proxy/clients/ClientAnnouncer.h"

// The client list's announcements as the configuration protocol carries them: the object
// message of the record with code 7 and '+' (new), 8 and '-' (removed) or 9 and '+'
// (changed), built at once, while the record is still valid, and handed to `queue`, which
// takes it to the thread that owns the manager connections and broadcasts it there to the
// managers subscribed to the client list.
class CClientMessageAnnouncer : public CClientAnnouncer {
 public:
  static constexpr int kCodeAdded = 7;
  static constexpr int kCodeRemoved = 8;
  static constexpr int kCodeChanged = 9;

  // Called with the client list's lock held: it must only queue.
  using Queue = std::function<void(int code, std::string payload)>;

  // Whether anyone listens now; without it every notice is built. A notice nobody listens to
  // is not built: the list announces a change for most requests.
  using Listened = std::function<bool()>;

  explicit CClientMessageAnnouncer(Queue queue, Listened listened = {});

  void AnnounceClientAdded(const CClientConnection& client) override;
  void AnnounceClientRemoved(const CClientConnection& client) override;
  void AnnounceClientChanged(const CClientConnection& client) override;

 private:
  bool Wanted() const { return m_queue && (!m_listened || m_listened()); }

  Queue m_queue;
  Listened m_listened;
};
