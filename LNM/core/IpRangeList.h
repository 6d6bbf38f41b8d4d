#pragma once

#include "LNM/core/LnmCoreScope.h"

#include <cstdint>
#include <string>
#include <vector>

#include "LNM/shared/IpRange.h"
#include "common/records/AddressRangeList.h"
#include "common/records/ErrorSink.h"
#include "common/records/FileOps.h"
#include "common/records/RecordHandles.h"

// The address ranges whose monitors the link engine admits, kept in "LNM.IpRanges" and
// edited by monitors. Loading, saving and the edits are CAddressRangeList's: a monitor's
// range must have dotted addresses, and the list holds at most kMaxRanges.
//
// Every operation takes the list's lock; all of them run on the engine thread.
class CIpRangeList
    : public CAddressRangeList<CIpRange, &CIpRange::m_lowerAddress, &CIpRange::m_upperAddress> {
 public:
  // Loads `path` at once. `sink` may be null (nothing is reported); `ops` null means the
  // real files.
  CIpRangeList(std::string path, CRecordHandles& handles, CErrorSink* sink = nullptr,
               CFileOps* ops = nullptr);

  // The loopback address and the three private blocks, lower to upper.
  static std::vector<CIpRange> DefaultRanges();

  // Removes the range with that handle and saves; the handle, or 0 when none had it.
  uint32_t Remove(uint32_t handle) { return RemoveRange(handle); }

  // Every peer while the list is empty; else a peer whose dotted address lies in a range.
  bool IsAdmitted(const std::string& dotted) const { return ContainsPeer(dotted); }
};
