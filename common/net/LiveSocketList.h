#pragma once

#include "common/net/NetScope.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>

#include "platform/thread/CriticalSection.h"

class CManagedSocket;

// A register of live sockets, in order, under its own lock. The engine has two for the life
// of the process: every managed socket, least recently active first (Managed), and the
// proxy's browser-side sockets (Browser), which the client list counts and the
// configuration protocol walks.
//
// Every thread that creates or frees a socket changes the lists, always under their locks.
// In the engine's lock order the browser-socket list lock comes after the component list
// locks and before the configuration server's client-array lock.
class CLiveSocketList {
 public:
  // Stays valid until its entry is removed, whatever else is added or removed.
  using Position = std::list<CManagedSocket*>::iterator;

  CLiveSocketList() = default;
  CLiveSocketList(const CLiveSocketList&) = delete;
  CLiveSocketList& operator=(const CLiveSocketList&) = delete;

  // The engine's two lists. They are never freed, so a socket may go at any time, even
  // from a static object's destructor.
  static CLiveSocketList& Managed();
  static CLiveSocketList& Browser();

  // Appends `socket` and returns its position; with `storePosition` the socket also keeps
  // it (a socket keeps the position of one list; storing a second throws
  // std::logic_error).
  Position Add(CManagedSocket* socket, bool storePosition);
  // Removes the entry at `position`, or else at the position the socket keeps for this list
  // (which is then cleared); nothing when neither names an entry.
  void Remove(CManagedSocket* socket, std::optional<Position> position = std::nullopt);
  // Moves a socket listed through its kept position to the tail.
  void MoveToTail(CManagedSocket* socket);

  size_t Count() const;
  // Calls `visit` for each socket in order, under the lock.
  void ForEach(const std::function<void(CManagedSocket&)>& visit) const;
  // Held by callers that do more than one step under the list's lock.
  tz::CriticalSection& Lock() const { return m_lock; }

  // The idle sweep: closes every listed socket that is not busy (or every one, with
  // `force`), and with `idleSeconds` only those whose last activity is at least that old.
  // A socket of the calling thread is closed and freed now (CloseAndDelete), which may free
  // further sockets of the list; the walk goes on from a place still in the list. A socket
  // of another thread is only closed, by its own thread (AsyncSocket::PostClose): that
  // thread still owns the object and frees it when it is done with it, at which point it
  // leaves the list. When the sweep closed something it steps out of the lock for 100 ms,
  // so that those threads can finish. Returns the number of sockets closed.
  //
  // IsBusy of sockets of other threads runs here, under the lock: it must be safe to call
  // from any thread, and classes whose objects another thread may free during a sweep
  // leave the list first thing in their destructor (CManagedSocket::Unlist).
  size_t CloseIdle(bool force, uint32_t idleSeconds = 0);

 private:
  mutable tz::CriticalSection m_lock;
  std::list<CManagedSocket*> m_sockets;  // null entries: a running sweep's place
  size_t m_count = 0;
};
