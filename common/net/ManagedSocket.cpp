#include "common/net/ManagedSocket.h"

#include "platform/core/Clock.h"

CManagedSocket::CManagedSocket(CLiveSocketList& list) : m_list(&list), m_activity(tz::WallTime()) {
  list.Add(this, true);
}

CManagedSocket::~CManagedSocket() {
  Unlist();
}

void CManagedSocket::Unlist() {
  m_list->Remove(this);
}

void CManagedSocket::Close() {
  tz::AsyncSocket::Close();
}

void CManagedSocket::CloseAndDelete() {
  ShutdownAndClose();
  delete this;
}

void CManagedSocket::ShutdownAndClose() {
  ShutDown(kBoth);
  Close();
}

void CManagedSocket::Touch() {
  // The list is ordered by the second of the last activity: a socket busy within one second
  // moves once, so busy threads do not queue on the list's lock for every read and write.
  const int64_t now = tz::WallTime();
  if (m_activity.exchange(now, std::memory_order_relaxed) != now) m_list->MoveToTail(this);
}

std::string CManagedSocket::GetPeerAddress() {
  std::lock_guard<std::mutex> lock(m_peerLock);
  if (m_peerAddress.empty()) {
    std::string address;
    unsigned port = 0;
    if (GetPeerName(address, port)) m_peerAddress = address;
  }
  return m_peerAddress;
}
