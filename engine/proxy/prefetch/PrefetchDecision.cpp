/*
 * Turns what is known of a page and one of its links into a fetch decision. PageOf or UrlPage
 * fills a Page, ScanFactsOf derives the scan limits from it, and PlanFetch checks depth and kind
 * before it builds the URL and request text. The private fields that PlanFetch writes are the ones
 * PageOf reads when the fetched page is handled in turn, so depth, client and schedule pass from
 * level to level. AsksCache and IsCopyFresh then tell whether a stored copy will do.
 */
#include "engine/proxy/prefetch/PrefetchDecision.h"

#include <algorithm>

#include "engine/proxy/prefetch/PrefetchRequest.h"
#include "engine/proxy/records/HostPortKey.h"
#include "engine/proxy/records/HttpHeaderText.h"

namespace prefetch_decision {

namespace {

constexpr char kScheduledUserAgent[] =
    "Mozilla/4.0 (compatible; MSIE 4.01; Windows NT; Windows 95; Windows 98)";
constexpr char kSchedulerClient[] = "0.0.0.1";

// The result begins with "/" whatever the target: "index.html" becomes "/index.html" and an empty
// target "/".
std::string RootedPath(std::string_view target) {
  std::string path = prefetch_links::PathOf(target);
  if (path.empty() || path[0] != '/') path.insert(0, 1, '/');
  return path;
}

// Each field brings its line break in front, so `text` must not end with one. No colon is added,
// so `name` has to carry its own, as "Port:" does.
void AddField(std::string& text, std::string_view name, std::string_view value) {
  text += "\r\n";
  text += name;
  text += ' ';
  text += value;
}

void AddNumberField(std::string& text, std::string_view name, int64_t value) {
  AddField(text, name, std::to_string(value));
}

}  // namespace

int32_t FieldNumber(std::string_view text) {
  int64_t value = 0;
  if (!ReadDecimal(TrimBlanks(text), &value)) return 0;
  // Clamped while still 64 bits wide, so a huge number becomes 1000000 and does not wrap in the
  // cast.
  return static_cast<int32_t>(std::clamp<int64_t>(value, -1, 1000000));
}

Page PageOf(const CHttpHeader& request, const CHttpHeader& response) {
  Page page;
  CopyHeaderFields(page.request, request);
  page.host = request.m_host;
  page.path = RootedPath(request.m_path);
  page.scheme = request.m_scheme.empty() ? "http://" : request.m_scheme;
  page.port = request.m_port;
  page.hasPrecacheDepth = request.m_hasPrecacheDepth;
  page.precacheDepth = request.m_precacheDepth;
  page.precacheClient = request.m_precacheClient;
  page.precacheMaxDepth = request.m_precacheMaxDepth;
  page.clientAddress = request.m_clientAddress;
  page.pageServer = response.m_serverAddress;
  // PlanFetch writes the maximum depth only for scheduled pages, so its presence marks the fetched
  // page as scheduled too.
  page.scheduled = request.m_hasPrecacheMaxDepth && !request.m_precacheMaxDepth.empty();
  page.schedulerItem =
      request.m_hasSchedulerItem ? static_cast<uint32_t>(FieldNumber(request.m_schedulerItem)) : 0;
  page.hasScheduleTime = request.m_hasScheduleTime;
  page.scheduleTime = request.m_scheduleTime;
  return page;
}

Page UrlPage(const std::string& url, bool scheduled, uint32_t schedulerItem, int32_t kind, int32_t hops,
             const std::string& client, const std::string& pageServer, int64_t now) {
  Page page;
  page.scheduled = scheduled;
  page.request.Parse("GET " + url + " HTTP/1.0\r\n\r\n");
  page.host = page.request.m_host;
  // The rooted path goes into the request only; page.path stays empty, which keeps PlanFetch from
  // adding a referer or finding the page itself.
  page.request.m_path = RootedPath(page.request.m_path);
  page.port = page.request.m_port;
  page.scheme = page.request.m_scheme.empty() ? "http://" : page.request.m_scheme;
  page.precacheClient.clear();
  page.clientAddress = client.empty() ? kSchedulerClient : client;
  page.pageServer = pageServer;
  if (scheduled) {
    page.request.m_hasUserAgent = true;
    page.request.m_userAgent = kScheduledUserAgent;
    page.hasScheduleTime = true;
    // With `now` as the schedule time, IsCopyFresh refuses copies stored before this fetch was set
    // up.
    page.scheduleTime = now;
  }
  page.schedulerItem = schedulerItem;
  page.kind = kind;
  page.hops = hops;
  return page;
}

prefetch_links::ScanFacts ScanFactsOf(const Page& page, int32_t precacheDepth, bool textOnly) {
  prefetch_links::ScanFacts facts;
  facts.userPage = page.UserPage();
  // A user's page has no depth field, which reads as 0, so its links are at depth 1.
  facts.linkDepth = FieldNumber(page.precacheDepth) + 1;
  facts.maxDepth = page.precacheMaxDepth.empty() ? precacheDepth : FieldNumber(page.precacheMaxDepth);
  facts.textOnly = textOnly;
  return facts;
}

// The checks run from cheap to costly and return early, so a skipped plan may have an empty URL
// and request. For a page at depth 1 with a maximum of 1, an image stays at 1 and is fetched,
// while a link goes to 2 and is too deep.
FetchPlan PlanFetch(const Page& page, const Link& link, int32_t precacheDepth, bool textOnly) {
  FetchPlan plan;
  const int32_t pageDepth = FieldNumber(page.precacheDepth);
  plan.depth = pageDepth + 1;
  if (link.component) {
    if (pageDepth == 0) {
      plan.skip = Skip::kUserPageComponent;
      return plan;
    }
    plan.depth = pageDepth;
    if (!link.embedded && textOnly) {
      plan.skip = Skip::kTextOnly;
      return plan;
    }
  }
  // The page's own maximum wins over the link's, and the link's over the setting. A link maximum
  // of 0 counts as set; only a negative one falls back.
  plan.maxDepth = link.maxDepth >= 0 ? link.maxDepth : precacheDepth;
  if (!page.precacheMaxDepth.empty()) plan.maxDepth = FieldNumber(page.precacheMaxDepth);
  if (plan.depth > plan.maxDepth) {
    plan.skip = Skip::kTooDeep;
    return plan;
  }

  // Only the path comes from the link; scheme, host and port are the page's.
  const std::string path = prefetch_links::ResolvePath(page.path, link.text);
  std::string server = page.scheme;
  server.reserve(server.size() + HostPortKeySize(page.host));
  AppendHostPort(server, page.host, page.port);
  plan.url = server + path;
  const std::string referer = page.path.empty() ? std::string() : server + page.path;
  // With an empty referer this cannot match, since the URL holds at least the scheme.
  if (plan.url == referer) {
    plan.skip = Skip::kPageItself;
    return plan;
  }

  std::string& text = plan.request;
  text = "GET " + plan.url + " HTTP/1.0";
  if (!referer.empty()) text += "\r\nReferer: " + referer;
  text += "\r\nProxy-Connection: Keep-Alive";
  AddNumberField(text, kPrecacheDepthField, plan.depth);
  if (page.scheduled) AddNumberField(text, kPrecacheMaxDepthField, plan.maxDepth);
  if (page.schedulerItem != 0) AddNumberField(text, kSchedulerItemField, page.schedulerItem);
  AddField(text, kPrecacheClientField, page.Client());
  if (page.hasScheduleTime && page.scheduled) AddNumberField(text, kScheduleTimeField, page.scheduleTime);
  text += "\r\nHost: " + page.host;
  if (page.port != kHttpDefaultPort) AddField(text, "Port:", std::to_string(page.port));
  const CHttpHeader& from = page.request;
  // The browser's fields are repeated so that the server sees the same agent, cookie and
  // preferences; empty ones are left out.
  if (!from.m_userAgent.empty()) AddField(text, "User-Agent:", from.m_userAgent);
  if (from.m_hasCookie && !from.m_cookie.empty()) AddField(text, "Cookie:", from.m_cookie);
  if (!from.m_accept.empty()) AddField(text, "Accept:", from.m_accept);
  if (!from.m_acceptLanguage.empty()) AddField(text, "Accept-Language:", from.m_acceptLanguage);
  if (!from.m_acceptCharset.empty()) AddField(text, "Accept-Charset:", from.m_acceptCharset);
  // The first break ends the last field and the second is the blank line that closes the header.
  text += "\r\n\r\n";
  return plan;
}

bool AsksCache(const Page& page) {
  return page.hasPrecacheDepth || page.scheduled;
}

bool IsCopyFresh(const Page& page, int64_t storedTime, CompareMode mode, int32_t compMinutes, int64_t now) {
  if (!AsksCache(page)) return false;
  // A copy stored in the very second of the schedule time still passes.
  if (page.scheduled && page.hasScheduleTime && storedTime < page.scheduleTime) return false;
  if (mode == kCompareEveryUse) return false;
  // With 1200 minutes the limit is 72000 seconds: a copy aged 71999 is fresh, one aged 72000 is
  // not. Modes other than the two tested accept a copy of any age. The product is 64 bits wide, so
  // large settings do not overflow.
  return mode != kCompareAfterMinutes || now - storedTime < static_cast<int64_t>(compMinutes) * 60;
}

}  // namespace prefetch_decision
