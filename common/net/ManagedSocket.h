#pragma once

#include "common/net/NetScope.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/net/LiveSocketList.h"
#include "common/net/SocketErrorText.h"
#include "platform/net/AsyncSocket.h"

// The base of every socket of the proxy's request path and of the engine's link to the link
// monitor: it keeps itself in the managed-socket list, ordered by last activity, from its
// construction to its destruction, so that the engine's shut-down can close in one sweep
// whatever is still open (CLiveSocketList::CloseIdle).
//
// Like every AsyncSocket it is used on its owner thread and freed there. The sweep frees
// only sockets of its own thread; sockets of other threads are closed by their threads and
// stay their owners' to free.
class CManagedSocket : public tz::AsyncSocket {
 public:
  // Registers with `list` (the engine's managed-socket list unless a test gives another).
  explicit CManagedSocket(CLiveSocketList& list = CLiveSocketList::Managed());
  ~CManagedSocket() override;

  // Closes the handle; nothing when it is closed already. Derived classes may add to it;
  // a close posted from another thread (PostClose) is the base's.
  virtual void Close();
  // ShutdownAndClose, then frees the object. Only for sockets that own themselves (made
  // with new and held by nobody else); a class whose objects have another owner overrides
  // it to hand the close to that owner.
  virtual void CloseAndDelete();
  // Shuts the connection down both ways, then Close.
  virtual void ShutdownAndClose();
  // True when the idle sweep must leave the socket alone (the proxy's listening sockets).
  // Called under the list's lock, possibly from another thread: answer from constants or
  // atomics.
  virtual bool IsBusy() const { return false; }

  // Marks the socket active now: activity time and the tail of the list.
  void Touch();
  // Seconds since 1970 of the construction or the last Touch.
  int64_t ActivityTime() const { return m_activity.load(std::memory_order_relaxed); }

  // The dotted peer address, asked of the socket once and then kept (empty while it cannot
  // be read).
  std::string GetPeerAddress();

  static std::string GetErrorText(int socketError) { return ::GetErrorText(socketError); }

 protected:
  // Leaves the list now rather than in this class's destructor: a derived class whose
  // objects may be freed while another thread sweeps calls it first in its destructor, so
  // that the sweep never sees a half-destroyed socket. Safe to call twice.
  void Unlist();

 private:
  friend class CLiveSocketList;

  CLiveSocketList* const m_list;
  // The position kept in m_positionList; both under that list's lock.
  CLiveSocketList* m_positionList = nullptr;
  CLiveSocketList::Position m_position{};
  std::atomic<int64_t> m_activity;

  std::mutex m_peerLock;
  std::string m_peerAddress;
};
