#pragma once

#include "engine/control/ControlScope.h"

#include <cstddef>
#include <functional>
#include <string>

// Which managers the proxy engine's configuration server admits: a manager on another
// machine only while remote configuration is allowed, and every manager only when the IP
// masks admit its address (they always admit this machine). The tests are the engine's
// (the AllowRemoteConfig setting, this computer's addresses, the IP-mask list), read anew
// for every connection.
//
// Slots. A peer that is admitted may hold its connection without logging in, so the server
// takes at most kMaxManagers at once, and peers on the network, who may connect only while
// remote configuration is allowed, leave kLocalOnlySlots of them to this computer; one
// network address holds at most kMaxManagersPerRemoteAddress.
class CConfigAdmission {
 public:
  static constexpr size_t kMaxManagers = 64;
  static constexpr size_t kLocalOnlySlots = 8;
  static constexpr size_t kMaxManagersPerRemoteAddress = 4;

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

 private:
  std::function<bool()> m_allowRemoteConfig;
  AddressTest m_isLocalAddress;
  AddressTest m_ipMasksAdmit;
};
