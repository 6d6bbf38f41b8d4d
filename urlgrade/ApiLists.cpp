// Loading the control and domain-resolved lists, their status and age.
#include <optional>

#include "urlgrade/Guard.h"
#include "urlgrade/KeyDigest.h"
#include "urlgrade/ListFile.h"
#include "urlgrade/LookupKeys.h"
#include "urlgrade/Service.h"
#include "urlgrade/WallClock.h"
#include "urlgrade/urlgrade.h"

using urlgrade::CheckArea;
using urlgrade::CheckService;

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kOldAfter = 30 * kDay;
constexpr int64_t kExpiredAfter = 60 * kDay;

enum class Kind { kControl, kResolved };

// Returns a reference into the service, so Load fills or releases the service's own list through
// it.
urlgrade::ListBuffer& ListOf(UgService& service, Kind kind) {
  return kind == Kind::kControl ? service.controlList : service.resolvedList;
}

std::optional<int64_t>& DateOf(UgService& service, Kind kind) {
  return kind == Kind::kControl ? service.controlDate : service.resolvedDate;
}

// The list carries its date as an ordinary record under a fixed key, with the seconds held in the
// categories field. A list without that record has no date.
std::optional<int64_t> FindDate(const urlgrade::ListBuffer& list) {
  static const urlgrade::Digest key = urlgrade::DigestKey(urlgrade::kDateKeyText);
  const UgRecord* record = urlgrade::FindRecord(list.Records(), list.Count(), key);
  if (record == nullptr) return std::nullopt;
  return static_cast<int64_t>(record->categories);
}

int Status(UgService* service, Kind kind) {
  if (const int rc = CheckService(service)) return rc;
  if ((service->options & UgService::kOptionNoAgeChecks) != 0) return 0;
  const std::optional<int64_t>& date = DateOf(*service, kind);
  // A list without a date, or one that was never loaded, counts as expired.
  if (!date) return UG_ERR_LIST_EXPIRED;
  const int64_t age = urlgrade::Now() - *date;
  // The expiry test comes first because an expired list is also past the old limit. Both limits
  // are exclusive: at exactly 30 days the list is still current, one second later it is old, and
  // at exactly 60 days it is old but not expired.
  if (age > kExpiredAfter) return UG_ERR_LIST_EXPIRED;
  if (age > kOldAfter) return UG_ERR_LIST_OLD;
  return 0;
}

int Load(UgService* service, const UgTypeArea* filter, const char* path, Kind kind) {
  if (const int rc = CheckService(service)) return rc;
  if (filter != nullptr)
    if (const int rc = CheckArea(filter)) return rc;
  if (path == nullptr) return UG_ERR_ARGUMENT;
  urlgrade::ListBuffer& list = ListOf(*service, kind);
  std::optional<int64_t>& date = DateOf(*service, kind);
  // The former list and date go before the file is read, so a failed load leaves no list at all
  // rather than the previous one.
  list.Release();
  date.reset();
  const int rc = urlgrade::Guarded([&] {
    return urlgrade::ReadListFile(service->routines, kind == Kind::kControl ? "UGCNTL" : "UGDNR", filter,
                                  path, &list);
  });
  if (rc != 0) {
    list.Release();
    return rc;
  }
  date = FindDate(list);
  // An old or expired result here does not undo the load: the list stays in place and can be
  // searched.
  return Status(service, kind);
}

int Age(UgService* service, int* days, Kind kind) {
  if (const int rc = CheckService(service)) return rc;
  if (days == nullptr) return UG_ERR_ARGUMENT;
  *days = 0;
  // The date is looked up in the list again, and the option that switches off age checks has no
  // effect here.
  const std::optional<int64_t> date = FindDate(ListOf(*service, kind));
  // Days are whole ones: an age of 45 days and 20 hours gives 45.
  if (!date) return UG_ERR_ARGUMENT;
  *days = static_cast<int>((urlgrade::Now() - *date) / kDay);
  return 0;
}

}  // namespace

extern "C" {

int UG_LoadAshcombeControlList(UgService* service, const UgTypeArea* filter, const char* path) {
  return Load(service, filter, path, Kind::kControl);
}

int UG_LoadDomainResolvedList(UgService* service, const UgTypeArea* filter, const char* path) {
  return Load(service, filter, path, Kind::kResolved);
}

int UG_ControlListStatus(UgService* service) {
  return Status(service, Kind::kControl);
}

int UG_ResolvedListStatus(UgService* service) {
  return Status(service, Kind::kResolved);
}

int UG_ControlListAge(UgService* service, int* days) {
  return Age(service, days, Kind::kControl);
}

int UG_ResolvedListAge(UgService* service, int* days) {
  return Age(service, days, Kind::kResolved);
}

}  // extern "C"
