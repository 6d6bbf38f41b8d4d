/*
 * Keeps a thread's idle server connections for reuse: Park appends a socket with its tick, Take
 * searches back from the newest, and a socket given up in Park, Expire, Drop or Clear goes through
 * Retire. Retire resets the connection at once but leaves the object in m_retired, because the
 * caller may still be inside that socket's own notice. A later Park, Take or Clear frees it.
 * Entries are only ever appended, so m_kept stays in order of age and both expiry and eviction
 * work from the front.
 */
#include "engine/proxy/listeners/KeptServerSockets.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <utility>

#include "common/net/ManagedSocket.h"
#include "platform/core/Clock.h"
#include "platform/core/Descriptors.h"

namespace {

// A kept socket is fit for a new request only while its server has neither closed it nor
// sent anything: either means the connection's state is not what the next request needs.
bool IsQuietAndOpen(const CManagedSocket& socket) {
  const int fd = socket.Handle();
  if (fd < 0) return false;
  char byte = 0;
  // Peeking leaves any byte unread. A result of 0 is the server's close and 1 is data nobody asked
  // for, so only the would-block errors pass.
  const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

void CloseAbortively(CManagedSocket& socket) {
  const int fd = socket.Handle();
  if (fd >= 0) {
    // Lingering with a zero timeout makes the close send a reset.
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
  }
  socket.Close();
}

CKeptServerSockets::CKeptServerSockets()
    : m_handleBound(static_cast<int>(std::min<uint64_t>(tz::DescriptorLimit() / 2, INT_MAX))) {}

CKeptServerSockets::~CKeptServerSockets() {
  Clear();
}

void CKeptServerSockets::Park(const std::string& key, std::unique_ptr<CManagedSocket> socket, uint32_t now) {
  FreeRetired();
  Expire(now);
  // The socket may be in its own notice: it is freed with the next call.
  if (m_handleBound > 0 && socket->Handle() >= m_handleBound) {
    Retire(std::move(socket));
    return;
  }
  while (m_kept.size() >= m_limit) {
    Retire(std::move(m_kept.front().socket));
    m_kept.erase(m_kept.begin());
    FreeRetired();
  }
  m_kept.push_back({key, std::move(socket), now});
}

void CKeptServerSockets::NoteBrowsers(size_t browsers, uint32_t now) {
  const size_t wanted = std::clamp(browsers, kMaxKept, kMostKept);
  // A peak as high as the limit applies at once and restarts the period; a lower one waits. After
  // 100 browsers at tick 0, 40 at tick 1000 changes nothing, but 40 at tick 4000 lowers the limit
  // to 40.
  if (wanted >= m_limit || tz::TickDiff(now, m_limitSince) >= kKeptMs) {
    m_limit = wanted;
    m_limitSince = now;
  }
}

std::unique_ptr<CManagedSocket> CKeptServerSockets::Take(const std::string& key, uint32_t now) {
  FreeRetired();
  Expire(now);
  // The newest match has had the least time to be closed by its server. One that fails the probe
  // is dropped and the search goes on to older ones.
  for (size_t i = m_kept.size(); i-- > 0;) {
    if (m_kept[i].key != key) continue;
    std::unique_ptr<CManagedSocket> socket = std::move(m_kept[i].socket);
    m_kept.erase(m_kept.begin() + static_cast<std::ptrdiff_t>(i));
    if (IsQuietAndOpen(*socket)) return socket;
    // Not inside a notice of its own: freed at once.
    CloseAbortively(*socket);
  }
  return nullptr;
}

void CKeptServerSockets::Drop(const CManagedSocket* socket) {
  for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
    if (it->socket.get() != socket) continue;
    Retire(std::move(it->socket));
    m_kept.erase(it);
    return;
  }
}

void CKeptServerSockets::Clear() {
  for (Kept& kept : m_kept) Retire(std::move(kept.socket));
  m_kept.clear();
  FreeRetired();
}

void CKeptServerSockets::Retire(std::unique_ptr<CManagedSocket> socket) {
  if (!socket) return;
  CloseAbortively(*socket);
  m_retired.push_back(std::move(socket));
}

void CKeptServerSockets::FreeRetired() {
  m_retired.clear();
}

void CKeptServerSockets::Expire(uint32_t now) {
  while (!m_kept.empty() && tz::TickDiff(now, m_kept.front().since) >= kKeptMs) {
    Retire(std::move(m_kept.front().socket));
    m_kept.erase(m_kept.begin());
  }
}
