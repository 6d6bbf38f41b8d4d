/*
 * Keeps sockets in linked lists whose iterators survive other insertions and removals, so a socket
 * leaves or moves to the tail through its kept position, without a search. The list's lock covers
 * the entries, the count and the position fields inside the sockets. The idle sweep walks the same
 * list with a null entry of its own as a bookmark, which is why the count is kept apart from the
 * list's size.
 */
#include "common/net/LiveSocketList.h"

#include <chrono>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "common/net/ManagedSocket.h"
#include "platform/core/Clock.h"

namespace {

constexpr auto kSweepPause = std::chrono::milliseconds(100);

}  // namespace

CLiveSocketList& CLiveSocketList::Managed() {
  static CLiveSocketList* const list = new CLiveSocketList();  // never freed, see above
  return *list;
}

CLiveSocketList& CLiveSocketList::Browser() {
  static CLiveSocketList* const list = new CLiveSocketList();
  return *list;
}

CLiveSocketList::Position CLiveSocketList::Add(CManagedSocket* socket, bool storePosition) {
  tz::CriticalSection::Lock lock(m_lock);
  if (storePosition && socket->m_positionList != nullptr) {
    throw std::logic_error("the socket keeps a list position already");
  }
  const Position position = m_sockets.insert(m_sockets.end(), socket);
  ++m_count;
  if (storePosition) {
    socket->m_positionList = this;
    socket->m_position = position;
  }
  return position;
}

void CLiveSocketList::Remove(CManagedSocket* socket, std::optional<Position> position) {
  tz::CriticalSection::Lock lock(m_lock);
  const bool kept = socket->m_positionList == this;
  if (!position) {
    if (!kept) return;
    position = socket->m_position;
  }
  // The kept position is cleared only when it names the entry being erased. A position kept for
  // another list stays as it is, and the test of `kept` comes first because iterators of different
  // lists must not be compared.
  if (kept && socket->m_position == *position) socket->m_positionList = nullptr;
  m_sockets.erase(*position);
  --m_count;
}

void CLiveSocketList::MoveToTail(CManagedSocket* socket) {
  tz::CriticalSection::Lock lock(m_lock);
  if (socket->m_positionList != this) return;
  // Splicing relinks the node itself, so m_position stays valid and needs no update.
  m_sockets.splice(m_sockets.end(), m_sockets, socket->m_position);
}

size_t CLiveSocketList::Count() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_count;
}

void CLiveSocketList::ForEach(const std::function<void(CManagedSocket&)>& visit) const {
  tz::CriticalSection::Lock lock(m_lock);
  for (CManagedSocket* socket : m_sockets) {
    if (socket != nullptr) visit(*socket);
  }
}

size_t CLiveSocketList::CloseIdle(bool force, uint32_t idleSeconds) {
  tz::CriticalSection::Lock lock(m_lock);
  const int64_t now = tz::WallTime();
  size_t closed = 0;
  // The sweep's own entry marks where it is: a socket that goes frees its own entry (and
  // maybe others), never this one.
  const Position place = m_sockets.insert(m_sockets.begin(), nullptr);
  for (;;) {
    const Position next = std::next(place);
    if (next == m_sockets.end()) break;
    // The bookmark steps over the socket before anything is done to it: place, A, B becomes A,
    // place, B. If A then frees itself, the walk still goes on at B.
    m_sockets.splice(std::next(next), m_sockets, place);
    CManagedSocket* socket = *next;
    if (socket == nullptr) continue;
    // With idleSeconds 60, a socket last active at 1000 is passed over until 1059 and closed from
    // 1060 on.
    if (idleSeconds != 0 && now - socket->ActivityTime() < static_cast<int64_t>(idleSeconds)) continue;
    if (!force && socket->IsBusy()) continue;
    ++closed;
    if (socket->IsOwnerThread()) {
      // Freeing the socket leads back into Remove on this thread with the lock already held, so
      // the lock has to be re-entrant.
      socket->CloseAndDelete();
    } else {
      socket->PostClose();
    }
  }
  m_sockets.erase(place);
  if (closed > 0) {
    lock.Unlock();
    std::this_thread::sleep_for(kSweepPause);
    lock.Relock();
  }
  return closed;
}
