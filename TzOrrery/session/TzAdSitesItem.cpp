/*
 * Sets up the node that lists ad sites and turns outside input into new records. Input comes
 * either as a title with a URL, through the function given to AcceptUrlsAs, or as an imported name
 * with its tokens, through ImportAdSite.
 */
#include "TzOrrery/session/TzAdSitesItem.h"

#include <algorithm>
#include <cctype>

#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "engine/proxy/records/AdSite.h"

namespace {

bool SameNoCase(const std::string& a, const char* b) {
  const std::string_view other(b);
  // The sizes are compared first because std::equal reads as many characters from the second text
  // as the first one has. The casts matter too: std::tolower is undefined for a negative char.
  return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

CTzAdSitesItem::CTzAdSitesItem(CTzMachine& session)
    : CTzMachineItem(session, kNodeAdSites, orrery_strings::kCaptionAdSites,
                     orrery_resources::kNodeImageSiteList, orrery_strings::kDescAdSites,
                     config_code::kListAdSites) {
  TakeRecords<CAdSite>(config_code::kReplyAdSite, config_code::kReplyAdSiteChanged,
                       config_code::kReplyAdSiteDeleted, kHintAdSiteAdded, kHintAdSiteChanged,
                       kHintAdSiteDeleted);
  SetSendCodes(kAdd, kChange, kDelete);
  AddMenuEntry(1043, orrery_strings::kMenuNewAdSite);
  AcceptUrlsAs([](const std::string& title, const std::string& url) {
    auto site = std::make_unique<CAdSite>();
    site->m_host = url;
    site->m_description = title;
    return std::unique_ptr<CTzObject>(std::move(site));
  });
}

bool CTzAdSitesItem::ImportAdSite(const std::string& name, const std::vector<std::string>& tokens) {
  CAdSite site;
  site.m_host = name;
  for (const std::string& token : tokens) {
    // Tokens "SUB-HTTP" and "/ads/" set m_subHttp and leave "/ads/" as the only URL part.
    // Unmatched tokens keep their case and order, duplicates and empty ones included.
    if (SameNoCase(token, "sub-http")) {
      site.m_subHttp = true;
    } else if (SameNoCase(token, "skip-globals")) {
      site.m_skipGlobals = true;
    } else {
      site.m_urlSubstrings.push_back(token);
    }
  }
  return Add(site);
}
