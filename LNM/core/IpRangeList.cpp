#include "LNM/core/IpRangeList.h"

#include <utility>

CIpRangeList::CIpRangeList(std::string path, CRecordHandles& handles, CErrorSink* sink, CFileOps* ops)
    : CAddressRangeList(std::move(path), handles, DefaultRanges(), sink, ops) {}

std::vector<CIpRange> CIpRangeList::DefaultRanges() {
  return {CIpRange("127.0.0.1", "127.0.0.1"), CIpRange("10.0.0.0", "10.255.255.255"),
          CIpRange("172.16.0.0", "172.31.255.255"), CIpRange("192.168.0.0", "192.168.255.255")};
}
