/*
 * Decides whether a manager may connect, through tests supplied at construction and, separately,
 * through connection counts that the caller supplies.
 */
#include "engine/control/ConfigAdmission.h"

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
  // With 64 slots and 8 kept back, a remote peer gets in only while fewer than 56 others are
  // remote and fewer than 4 share its address.
  return others.remote < kMaxManagers - kLocalOnlySlots && others.sameAddress < kMaxManagersPerRemoteAddress;
}
