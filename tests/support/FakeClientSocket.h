#pragma once

// A browser-side connection as the client list sees it: a peer address, the prefetch depth
// fields its request carried, and the marks and the client entry the list leaves on it.

#include <memory>
#include <string>
#include <utility>

#include "engine/proxy/clients/ClientListSocket.h"

namespace testsupport {

class FakeClientSocket : public CClientListSocket {
 public:
  explicit FakeClientSocket(std::string peer, bool depth = false, bool maxDepth = false)
      : m_peer(std::move(peer)), m_depth(depth), m_maxDepth(maxDepth) {}
  std::string GetPeerAddress() const override { return m_peer; }
  bool HasPrecacheDepth() const override { return m_depth; }
  bool HasPrecacheMaxDepth() const override { return m_maxDepth; }
  bool IsCounted() const override { return m_counted; }
  void SetCounted() override { m_counted = true; }
  bool IsPrefetchRequest() const override { return m_prefetch; }
  void SetPrefetchRequest() override { m_prefetch = true; }
  bool IsScheduledRequest() const override { return m_scheduled; }
  void SetScheduledRequest() override { m_scheduled = true; }
  std::shared_ptr<CClientListEntry> KeptClient() const override { return m_kept; }
  void KeepClient(std::shared_ptr<CClientListEntry> client) override { m_kept = std::move(client); }

 private:
  std::string m_peer;
  std::shared_ptr<CClientListEntry> m_kept;
  bool m_depth;
  bool m_maxDepth;
  bool m_counted = false;
  bool m_prefetch = false;
  bool m_scheduled = false;
};

}  // namespace testsupport
