/*
 * Decides whether a peer may connect, first by a caller-supplied test for this machine's own
 * addresses, then by a list of address ranges that defaults to the private networks.
 */
#include "engine/control/lists/IPMaskList.h"

#include <utility>

CIPMaskList::CIPMaskList(std::string path, CRecordHandles& handles, LocalAddressTest isLocal,
                         CErrorSink* sink, CFileOps* ops)
    : CAddressRangeList(std::move(path), handles, DefaultRanges(), sink, ops),
      m_isLocal(std::move(isLocal)) {}

std::vector<CIPMask> CIPMaskList::DefaultRanges() {
  return {CIPMask("10.0.0.0", "10.255.255.255"), CIPMask("172.16.0.0", "172.31.255.255"),
          CIPMask("192.168.0.0", "192.168.255.255")};
}

bool CIPMaskList::IsAllowed(const std::string& dotted, bool* isLocal) const {
  // Asked outside the list's lock: the local-address test has a lock of its own.
  const bool local = m_isLocal && m_isLocal(dotted);
  if (isLocal) *isLocal = local;
  if (local) return true;
  return ContainsPeer(dotted);
}
