#pragma once

#include "engine/control/lists/ControlListsScope.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/records/AddressRangeList.h"
#include "common/records/ErrorSink.h"
#include "common/records/FileOps.h"
#include "common/records/IPMask.h"
#include "common/records/RecordHandles.h"

// The address ranges whose peers the engine serves, kept in the ".IPMasks" data file and
// edited by managers. Every configuration connection and every browser connection passes
// IsAllowed first. Loading, saving and the edits are CAddressRangeList's: a manager's range
// must have dotted addresses, and the list holds at most kMaxRanges.
//
// Thread safety: every operation takes the list's own lock. In the engine's lock order it
// comes after a configuration connection's receive lock and before the browser-socket list
// lock, the client-array lock and any connection's send lock, so ForEach may send.
class CIPMaskList : public CAddressRangeList<CIPMask, &CIPMask::m_fromAddress, &CIPMask::m_toAddress> {
 public:
  // True for the addresses of this machine (127.0.0.0/8 and its own addresses).
  using LocalAddressTest = std::function<bool(const std::string& dotted)>;

  // Loads `path` at once (Load). `sink` may be null; `ops` null means the real files.
  CIPMaskList(std::string path, CRecordHandles& handles, LocalAddressTest isLocal, CErrorSink* sink,
              CFileOps* ops = nullptr);

  // The three private ranges that a new engine starts with, and that it falls back to when
  // neither the file nor its backup can be read (an empty list would admit everyone).
  static std::vector<CIPMask> DefaultRanges();

  // Removes the range with that handle and saves; returns the handle, 0 when none had it.
  uint32_t Delete(uint32_t handle) { return RemoveRange(handle); }

  // The admission test: every peer while the list is empty, this machine always, else a
  // peer whose address lies in one of the ranges. Text that is not a dotted address is
  // refused (unless the list is empty). `isLocal`, when given, is set to whether the
  // address is this machine's, whatever the answer.
  bool IsAllowed(const std::string& dotted, bool* isLocal = nullptr) const;

 private:
  LocalAddressTest m_isLocal;
};
