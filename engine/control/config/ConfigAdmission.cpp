/*
 * Admission takes two stages: Admit puts the address to the injected tests, then the caller
 * tallies the other connections with CountOf, asks HasSlot, and turns to GivingWay only on a no.
 * The slot functions are static and judge only the list passed in.
 */
#include "engine/control/config/ConfigAdmission.h"

#include <utility>

CConfigAdmission::CConfigAdmission(std::function<bool()> allowRemoteConfig, AddressTest isLocalAddress,
                                   AddressTest ipMasksAdmit)
    : m_allowRemoteConfig(std::move(allowRemoteConfig)),
      m_isLocalAddress(std::move(isLocalAddress)),
      m_ipMasksAdmit(std::move(ipMasksAdmit)) {}

bool CConfigAdmission::Admit(const std::string& peerAddress) const {
  // A test that is missing refuses: a server must never be left open by accident.
  if (!m_allowRemoteConfig || !m_isLocalAddress || !m_ipMasksAdmit) return false;
  if (!m_allowRemoteConfig() && !m_isLocalAddress(peerAddress)) return false;
  return m_ipMasksAdmit(peerAddress);
}

bool CConfigAdmission::HasSlot(bool local, const Occupancy& others) {
  if (others.connections >= kMaxManagers) return false;
  if (local) return true;
  // 64 - 8 = 56, so a remote newcomer is refused at 56 remote connections even when the total is
  // below 64.
  return others.remote < kMaxManagers - kLocalOnlySlots && others.sameAddress < kMaxManagersPerRemoteAddress;
}

CConfigAdmission::Occupancy CConfigAdmission::CountOf(const std::vector<Peer>& others) {
  Occupancy occupancy;
  for (const Peer& peer : others) {
    ++occupancy.connections;
    if (peer.local) continue;
    ++occupancy.remote;
    if (peer.sameAddress) ++occupancy.sameAddress;
  }
  return occupancy;
}

std::optional<size_t> CConfigAdmission::GivingWay(bool local, const std::vector<Peer>& others) {
  const Occupancy all = CountOf(others);
  for (size_t i = 0; i < others.size(); ++i) {
    const Peer& peer = others[i];
    if (peer.loggedIn || (!local && peer.local)) continue;
    // Tries the removal on a copy: if the newcomer's address already holds 4, dropping a peer from
    // elsewhere leaves 4, so the search moves on.
    Occupancy without = all;
    --without.connections;
    if (!peer.local) {
      --without.remote;
      if (peer.sameAddress) --without.sameAddress;
    }
    if (HasSlot(local, without)) return i;
  }
  return std::nullopt;
}
