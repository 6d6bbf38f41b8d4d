#pragma once

#include "engine/proxy/listeners/ProxyListenersScope.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CManagedSocket;

// Closes an idle connection with a reset: nothing is in flight, and this side keeps no
// trace of it (no TIME_WAIT holding a port).
void CloseAbortively(CManagedSocket& socket);

// Server connections that finished requests left open, one set a connection thread, for the
// next request of any of the thread's browsers to the same address and port: that request
// skips the connect (and the server its accept). Only sockets of the thread's own loop are
// held, so each is used on the thread that owns it.
//
// A socket is held at most kKeptMs (a server that keeps idle connections for less closes
// them first, which the socket hears and drops it). At most kMaxKept are held, or as many as
// the most browsers the thread served at once within the last kKeptMs, up to kMostKept (one
// thread may serve every browser: on one core, say), the oldest going first; none is held
// once the process's descriptors are half taken, since browsers need them more. A socket the
// peer closed, or that has bytes nobody asked for, is never handed out again.
//
// What this side closes of a kept connection is reset (CloseAbortively), not shut down: the
// side that closes first holds the connection's port for a while after, and a proxy that
// did so for each connection it gives up would run out of ports to its busiest server.
class CKeptServerSockets {
 public:
  static constexpr size_t kMaxKept = 32;
  static constexpr size_t kMostKept = 256;
  static constexpr uint32_t kKeptMs = 4000;

  CKeptServerSockets();
  ~CKeptServerSockets();
  CKeptServerSockets(const CKeptServerSockets&) = delete;
  CKeptServerSockets& operator=(const CKeptServerSockets&) = delete;

  // Holds `socket`, connected to `key` (address and port), from tick `now` on.
  void Park(const std::string& key, std::unique_ptr<CManagedSocket> socket, uint32_t now);
  // A held socket for `key` that is still open and quiet, the one parked last; null when
  // there is none.
  std::unique_ptr<CManagedSocket> Take(const std::string& key, uint32_t now);
  // A held socket heard from its server (its close, or bytes): it is closed now and freed
  // later, never inside its own notice.
  void Drop(const CManagedSocket* socket);
  // Closes and frees every socket held (the thread ends).
  void Clear();
  size_t Count() const { return m_kept.size(); }
  // The thread serves `browsers` at tick `now` (told at each accept and each park).
  void NoteBrowsers(size_t browsers, uint32_t now);

 private:
  struct Kept {
    std::string key;
    std::unique_ptr<CManagedSocket> socket;
    uint32_t since = 0;
  };
  void Retire(std::unique_ptr<CManagedSocket> socket);
  // Frees what was dropped before; called where no socket's notice runs.
  void FreeRetired();
  // Drops what has been held for kKeptMs by `now`.
  void Expire(uint32_t now);

  std::vector<Kept> m_kept;  // oldest first
  size_t m_limit = kMaxKept;
  uint32_t m_limitSince = 0;  // the tick of the peak m_limit follows
  int m_handleBound;          // the highest handle a kept socket may have
  std::vector<std::unique_ptr<CManagedSocket>> m_retired;
};
