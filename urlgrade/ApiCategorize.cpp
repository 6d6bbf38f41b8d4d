// Categorising URLs and the local site list.
#include <cstring>
#include <string>

#include "urlgrade/Categorizer.h"
#include "urlgrade/Guard.h"
#include "urlgrade/Service.h"
#include "urlgrade/urlgrade.h"

using urlgrade::CheckArea;
using urlgrade::CheckService;

namespace {

// Key texts handed out keep at most 1023 characters.
constexpr size_t kKeyTextMax = 1023;

}  // namespace

extern "C" {

// Any result other than UG_CATEGORIZED is passed on with keyText left unwritten. A null keyText is
// allowed for callers that want only the area.
int UG_CategorizeUrl(UgService* service, const char* url, UgTypeArea* area, char* keyText,
                     int keyTextLength) {
  if (const int rc = CheckService(service)) return rc;
  if (const int rc = CheckArea(area)) return rc;
  return urlgrade::Guarded([&] {
    std::string key;
    const int rc = urlgrade::Categorize(*service, url, area, &key);
    if (rc != UG_CATEGORIZED || keyText == nullptr) return rc;
    if (key.size() > kKeyTextMax) key.resize(kKeyTextMax);
    // A zero or negative length leaves no room, so nothing is copied and a hit is reported as
    // UG_CATEGORIZED_CUT.
    const size_t room = keyTextLength > 0 ? static_cast<size_t>(keyTextLength) : 0;
    // The comparison is strict because the terminating zero needs a place: a key of 10 characters
    // fits a length of 11, but with 10 it is copied without its zero and reported as cut.
    if (key.size() < room) {
      std::memcpy(keyText, key.c_str(), key.size() + 1);
      return static_cast<int>(UG_CATEGORIZED);
    }
    // The text and its zero do not fit: the caller gets what fits, unterminated, and 13.
    std::memcpy(keyText, key.data(), room);
    return static_cast<int>(UG_CATEGORIZED_CUT);
  });
}

int UG_UpdateSiteList(UgService* service, const char* url, UgTypeArea* area) {
  if (const int rc = CheckService(service)) return rc;
  if (const int rc = CheckArea(area)) return rc;
  return urlgrade::Guarded([&] { return urlgrade::UpdateSiteList(*service, url, area); });
}

int UG_Env_UrlCheck(UgService* service, const char* url, const char* query, const UgTypeArea* policy,
                    UgTypeArea* urlArea, UgTypeArea* reason) {
  if (const int rc = CheckService(service)) return rc;
  if (const int rc = CheckArea(urlArea)) return rc;
  if (const int rc = CheckArea(reason)) return rc;
  // The policy may be null; UrlCheck then takes the service's own restrictions for the current
  // hour.
  if (policy != nullptr)
    if (const int rc = CheckArea(policy)) return rc;
  return urlgrade::Guarded([&] { return urlgrade::UrlCheck(*service, url, query, policy, urlArea, reason); });
}

}  // extern "C"
