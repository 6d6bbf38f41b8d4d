// The policy settings of a service.
#include "urlgrade/Guard.h"
#include "urlgrade/Service.h"
#include "urlgrade/urlgrade.h"

using urlgrade::CheckArea;
using urlgrade::CheckService;

namespace {

// Shared body of the two restriction calls; businessHours selects which of the policy's two areas
// is set. UrlCheck later picks one of them by the current hour when its caller passes no policy.
int Restrict(UgService* service, const UgTypeArea* area, int code, bool businessHours) {
  if (const int rc = CheckService(service)) return rc;
  if (const int rc = CheckArea(area)) return rc;
  return urlgrade::Guarded([&] { return service->policy.Restrict(businessHours, *area, code); });
}

}  // namespace

extern "C" {

int UG_Env_RegularRestrictions(UgService* service, const UgTypeArea* area, int code) {
  return Restrict(service, area, code, true);
}

int UG_Env_NonBusinessRestrictions(UgService* service, const UgTypeArea* area, int code) {
  return Restrict(service, area, code, false);
}

int UG_Env_SetBusinessHours(UgService* service, const unsigned char* table) {
  if (const int rc = CheckService(service)) return rc;
  if (table == nullptr) return UG_ERR_ARGUMENT;
  service->policy.SetBusinessHours(table);
  // The option bit is set only once the table has been handed over, so a null table leaves both
  // the policy and the options as they were.
  service->options |= UgService::kOptionBusinessHours;
  return 0;
}

int UG_Env_NewsBackDoor(UgService* service, const char* hostPattern, const char* parameter, int code) {
  if (const int rc = CheckService(service)) return rc;
  // Only null is turned away here; empty strings go on to SetBackDoor, whose result is the
  // caller's return code.
  if (hostPattern == nullptr || parameter == nullptr) return UG_ERR_ARGUMENT;
  return urlgrade::Guarded([&] { return service->policy.SetBackDoor(hostPattern, parameter, code); });
}

int UG_Env_SearchSite(UgService* service, const char* hostPattern, const char* parameter, int code) {
  if (const int rc = CheckService(service)) return rc;
  if (hostPattern == nullptr || parameter == nullptr) return UG_ERR_ARGUMENT;
  return urlgrade::Guarded([&] { return service->policy.SetSearchSite(hostPattern, parameter, code); });
}

int UG_Env_ExemptedDomain(UgService* service, const char* domain, int code) {
  if (const int rc = CheckService(service)) return rc;
  // As in the other setters, the service is checked first, so a bad handle is reported in
  // preference to a null argument.
  if (domain == nullptr) return UG_ERR_ARGUMENT;
  return urlgrade::Guarded([&] { return service->policy.SetExemptedDomain(domain, code); });
}

int UG_Env_RestrictedSearchWord(UgService* service, const char* word, const UgTypeArea* area, int code) {
  if (const int rc = CheckService(service)) return rc;
  if (const int rc = CheckArea(area)) return rc;
  if (word == nullptr) return UG_ERR_ARGUMENT;
  // The result of SetRestrictedWord is not passed on, so the body supplies the 0 itself; the other
  // guarded setters return what the policy gives them.
  return urlgrade::Guarded([&] {
    service->policy.SetRestrictedWord(word, *area, code);
    return 0;
  });
}

int UG_Env_ForbidFileType(UgService* service, const char* extension, int code) {
  if (const int rc = CheckService(service)) return rc;
  if (extension == nullptr) return UG_ERR_ARGUMENT;
  // The extension goes to the policy as given, without a check of its form such as a leading dot.
  return urlgrade::Guarded([&] { return service->policy.SetFileType(extension, code); });
}

}  // extern "C"
