#pragma once

#include "engine/control/config/ControlConfigScope.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Which managers the proxy engine's configuration server admits: a manager on another
// machine only while remote configuration is allowed, and every manager only when the IP
// masks admit its address (they always admit this machine). The tests are the engine's
// (the AllowRemoteConfig setting, this computer's addresses, the IP-mask list), read anew
// for every connection.
//
// Slots. The server takes at most kMaxManagers at once, and peers on the network, who may
// connect only while remote configuration is allowed, leave kLocalOnlySlots of them to this
// computer; one network address holds at most kMaxManagersPerRemoteAddress.
//
// Only a manager that has logged in keeps its slot. A connection that has not logged in
// kLoginGrace after it was accepted is closed, and a newcomer that finds no slot takes the
// one of the oldest connection that has not logged in (GivingWay), so that peers which
// connect and say nothing, or say it a byte at a time, never lock out a manager that has
// the password.
class CConfigAdmission {
 public:
  static constexpr size_t kMaxManagers = 64;
  static constexpr size_t kLocalOnlySlots = 8;
  static constexpr size_t kMaxManagersPerRemoteAddress = 4;
  // A manager asks its user for the password before it connects, sends the pair as soon as
  // its connect is done, and gives up on the answer itself after 30 seconds; its connect is
  // done before the engine accepts it, so a connection that has not logged in 30 seconds
  // after the accept has no manager waiting on it any more, however slow the link. A
  // connection that loses its login (a wrong pair sent after a right one) gets the same time
  // again.
  static constexpr std::chrono::seconds kLoginGrace{30};

  // The server's other connections, not counting the one being admitted nor those that are
  // closing.
  struct Occupancy {
    size_t connections = 0;
    size_t remote = 0;       // of them, from other machines
    size_t sameAddress = 0;  // of those, from the new peer's address
  };

  using AddressTest = std::function<bool(const std::string& dotted)>;

  CConfigAdmission(std::function<bool()> allowRemoteConfig, AddressTest isLocalAddress,
                   AddressTest ipMasksAdmit);

  // For CConfigServerOwner::AdmitPeer: false refuses the peer (closed with 10061).
  bool Admit(const std::string& peerAddress) const;
  // Whether a slot is free for a peer of this computer (`local`) or of another one.
  static bool HasSlot(bool local, const Occupancy& others);

  // One of the server's other connections (not closing), as GivingWay weighs it.
  struct Peer {
    bool local = false;
    bool sameAddress = false;  // a remote peer at the newcomer's address
    bool loggedIn = false;
  };
  static Occupancy CountOf(const std::vector<Peer>& others);
  // For a newcomer that HasSlot turns away: the index in `others` (oldest first) of the
  // connection that gives its slot up, the oldest that has not logged in and whose going
  // makes room. A peer of the network never pushes out one of this computer, whose slots
  // it may not take either. None when every connection that could make room has logged in.
  static std::optional<size_t> GivingWay(bool local, const std::vector<Peer>& others);

 private:
  std::function<bool()> m_allowRemoteConfig;
  AddressTest m_isLocalAddress;
  AddressTest m_ipMasksAdmit;
};
