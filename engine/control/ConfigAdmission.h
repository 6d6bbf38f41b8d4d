#pragma once

#include "engine/control/ControlScope.h"

#include <functional>
#include <string>

// Which managers the proxy engine's configuration server admits: a manager on another
// machine only while remote configuration is allowed, and every manager only when the IP
// masks admit its address (they always admit this machine). The tests are the engine's
// (the AllowRemoteConfig setting, this computer's addresses, the IP-mask list), read anew
// for every connection.
class CConfigAdmission {
 public:
  using AddressTest = std::function<bool(const std::string& dotted)>;

  CConfigAdmission(std::function<bool()> allowRemoteConfig, AddressTest isLocalAddress,
                   AddressTest ipMasksAdmit);

  // For CConfigServerOwner::AdmitPeer: false refuses the peer (closed with 10061).
  bool Admit(const std::string& peerAddress) const;

 private:
  std::function<bool()> m_allowRemoteConfig;
  AddressTest m_isLocalAddress;
  AddressTest m_ipMasksAdmit;
};
