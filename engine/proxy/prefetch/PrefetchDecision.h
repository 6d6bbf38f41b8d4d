#pragma once

#include "engine/proxy/prefetch/ProxyPrefetchScope.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/proxy/cache/CompareMode.h"
#include "engine/proxy/prefetch/PrefetchLinks.h"
#include "engine/proxy/records/HttpHeader.h"

// What a prefetch thread decides about one link of its page: whether it is fetched, the URL
// and the request text it is fetched with, and whether the copy the cache holds makes the
// fetch needless. Pure functions over the page's facts, the settings and the time the
// caller read: the thread reads the settings, the cache and the clock first, outside its
// lock, and these never block.
namespace prefetch_decision {

// The page a thread works on: set whole when the thread takes a page or a URL and never
// changed after, so that the thread reads it outside its lock.
struct Page {
  CHttpHeader request;  // the browser's fields (agent, cookie, accept...); the key of its chunks
  std::string host;
  std::string path;  // begins with "/"; empty for a URL: no referer, no "page itself"
  std::string scheme = "http://";
  int32_t port = 80;
  bool hasPrecacheDepth = false;  // found by prefetching
  std::string precacheDepth;
  std::string precacheClient = "0";  // a thread without a page fetches for no client
  std::string precacheMaxDepth;
  std::string clientAddress;
  std::string pageServer;  // the server that served the page
  bool scheduled = false;
  uint32_t schedulerItem = 0;
  int32_t kind = 0;
  int32_t hops = 0;
  bool hasScheduleTime = false;
  int64_t scheduleTime = 0;  // seconds since 1970

  bool UserPage() const { return !hasPrecacheDepth && !scheduled; }
  // The user on whose behalf the page is handled.
  const std::string& Client() const {
    return precacheClient.empty() || precacheClient == "0" ? clientAddress : precacheClient;
  }
};

// The number of a private field's text: 0 when it has none, else within -1 to 1000000.
int32_t FieldNumber(std::string_view text);

// A page that a user read or prefetching found, as its request and response name it.
Page PageOf(const CHttpHeader& request, const CHttpHeader& response);
// A URL to fetch as the only link of an empty page (its path is the request's). `client`
// and `pageServer` are those of the page that led to it, or empty for a scheduled URL, which
// is fetched for "0.0.0.1" with a fixed User-Agent and `now` as its schedule time.
Page UrlPage(const std::string& url, bool scheduled, uint32_t schedulerItem, int32_t kind, int32_t hops,
             const std::string& client, const std::string& pageServer, int64_t now);

// Which rules the page is scanned for: its links one level below it, down to the scheduled
// fetch's own depth or PrecacheDepth.
prefetch_links::ScanFacts ScanFactsOf(const Page& page, int32_t precacheDepth, bool textOnly);

// A link waiting for its fetch.
struct Link {
  std::string text;
  bool component = false;  // a part of the page (image, frame, style sheet...)
  bool embedded = false;   // may live on another server
  int32_t maxDepth = -1;   // -1: PrecacheDepth
};

enum class Skip {
  kNone,
  kUserPageComponent,  // a user's page's parts come with the page
  kTextOnly,           // an image or background while LoadTextOnly is on
  kTooDeep,
  kPageItself,
};

struct FetchPlan {
  Skip skip = Skip::kNone;
  std::string url;
  std::string request;  // the whole request text, blank line included
  int32_t depth = 0;    // its "Tz-Precache-Depth"
  int32_t maxDepth = 0;
};
// A page's part keeps the page's depth, anything else goes one level down; the URL and the
// referer name the page's server through HostPortKey. `textOnly` (LoadTextOnly) is read
// only for a part that is not embedded content.
FetchPlan PlanFetch(const Page& page, const Link& link, int32_t precacheDepth, bool textOnly);

// Only the links of a page found by prefetching, or of a scheduled one, are looked up in
// the cache: a user's page's links are fetched even when cached, and the proxy path applies
// its own revalidation to them.
bool AsksCache(const Page& page);
// A copy stored at `storedTime` makes the fetch needless: it is not older than a scheduled
// fetch's schedule time, and the cache's revalidation mode neither checks at every use nor
// (after minutes) finds it CompMinutes old at `now`.
bool IsCopyFresh(const Page& page, int64_t storedTime, CompareMode mode, int32_t compMinutes, int64_t now);

}  // namespace prefetch_decision
