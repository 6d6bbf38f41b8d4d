/*
 * Gathers the state behind one C handle: the list buffers with their dates, the option bits, the
 * host's routines, the policy and the server connection. The struct sits outside the namespace
 * because the C header declares it there. CheckService tells a usable handle from a null or
 * foreign one before its other members are touched.
 */
#pragma once

#include "urlgrade/UrlgradeScope.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "urlgrade/CategoryServerClient.h"
#include "urlgrade/HostRoutines.h"
#include "urlgrade/ListBuffer.h"
#include "urlgrade/Policy.h"
#include "urlgrade/SiteList.h"
#include "urlgrade/TypeAreaOps.h"
#include "urlgrade/urlgrade.h"

// The service handle behind the C interface.
struct UgService {
  static constexpr uint32_t kOptionBusinessHours = 0x02;
  static constexpr uint32_t kOptionResolveHosts = 0x04;
  static constexpr uint32_t kOptionOld = 0x08;
  static constexpr uint32_t kOptionNoAgeChecks = 0x10;
  static constexpr uint32_t kOptionSharedMemory = 0x40;
  static constexpr uint32_t kOptionMappedFiles = 0x80;

  // Has to match kServiceMagic; neither array ends in a zero, so they are compared as four bytes,
  // not as strings.
  char magic[4] = {'U', 'G', 'C', 'T'};
  urlgrade::ListBuffer controlList;
  urlgrade::ListBuffer resolvedList;
  urlgrade::SiteList siteList;
  int32_t oldOption = 1000;
  // Empty is distinct from a date of 0.
  std::optional<int64_t> controlDate;
  std::optional<int64_t> resolvedDate;
  uint32_t options = 0;
  int resolverAttempts = 0;
  urlgrade::HostRoutines routines;
  urlgrade::Policy policy;
  urlgrade::CategoryServerClient server;

  bool ResolvesHosts() const { return (options & kOptionResolveHosts) != 0; }
};

namespace urlgrade {

// 0 for a usable service, else the handle error (null 1005, wrong magic 1004).
inline int CheckService(const UgService* service) {
  if (service == nullptr) return UG_ERR_NULL_HANDLE;
  if (std::memcmp(service->magic, kServiceMagic, 4) != 0) return UG_ERR_MAGIC;
  return 0;
}

}  // namespace urlgrade
