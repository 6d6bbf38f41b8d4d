/*
 * Finds the links in an HTML page and fetches them ahead of the user, on a message thread driven
 * by a timer. A page goes through ExtractLinks and ScanRule into m_pending; a URL given to SetUrl
 * is queued directly. PumpFetches takes links from there and StartFetch turns them into sockets in
 * m_fetches. Finished sockets move to m_closed, and ReapFetches frees them. With nothing left to
 * do, the timer asks the manager for more work. m_lock guards the page, the links and the socket
 * lists, and is let go before sockets are closed or freed.
 */
#include "engine/proxy/HttpPrefetchHtml.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <utility>

#include "engine/proxy/HtmlFilter.h"
#include "engine/proxy/HttpFetchSocket.h"
#include "engine/proxy/HttpHeaderText.h"
#include "engine/proxy/HttpPrefetchManager.h"
#include "engine/proxy/PrefetchContext.h"
#include "engine/proxy/PrefetchRequest.h"
#include "platform/core/Clock.h"

namespace {

constexpr uint32_t kTimerId = 1;
constexpr char kScheduledUserAgent[] =
    "Mozilla/4.0 (compatible; MSIE 4.01; Windows NT; Windows 95; Windows 98)";
constexpr char kSchedulerClient[] = "0.0.0.1";

// The link table: tag, attribute, embedded (may live elsewhere), component (part of the
// page), followed (an anchor).
struct LinkRule {
  std::string_view tag;
  std::string_view attribute;
  bool embedded;
  bool component;
  bool followed;
};
constexpr std::array<LinkRule, 8> kRules = {{
    {"<a", "href", false, false, true},
    {"<img", "src", false, true, false},
    {"<body", "background", false, true, false},
    {"<frame", "src", false, false, false},
    {"<iframe", "src", true, true, false},
    {"<ilayer", "src", true, true, false},
    {"<layer", "src", true, true, false},
    {"<link", "href", true, true, false},
}};

// Text that is not a number counts as 0, and the clamp keeps the result small enough to add 1 to:
// "5000000" becomes 1000000.
int32_t Number(const std::string& text) {
  int64_t value = 0;
  if (!ReadDecimal(TrimBlanks(text), &value)) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(value, -1, 1000000));
}

// Tests the shape only, digits and three dots; the size of the numbers is not looked at.
bool IsDotted(const std::string& text) {
  int dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// A value naming another scheme than http ("mailto:", "javascript:", "ftp://"...).
bool HasOtherScheme(std::string_view value) {
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = value[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return ToLowerAscii(value.substr(0, colon)) != "http";
}

// The path of a URL or request target: from the first "/" after "://" ("/" without one).
std::string PathOf(std::string_view target) {
  const size_t scheme = target.find("://");
  // Text without "://" comes back unchanged, so it can lack a leading slash; SetPage and SetUrl
  // add one.
  if (scheme == std::string_view::npos) return std::string(target);
  const size_t slash = target.find('/', scheme + 3);
  return slash == std::string_view::npos ? std::string("/") : std::string(target.substr(slash));
}

}  // namespace

// One tick for the whole process, shared by all objects of this class, so that the gap tested in
// OkToPrefetchNow spaces out fetches across threads and not just within one.
std::atomic<uint32_t>& CHttpPrefetchHtml::LastFetchTick() {
  static std::atomic<uint32_t> tick{0};
  return tick;
}

CHttpPrefetchHtml::CHttpPrefetchHtml(CHttpPrefetchManager& manager, CPrefetchContext& context)
    : m_manager(manager), m_context(context) {
  // ClientLocked treats "0" like an empty value and falls back to m_clientAddress.
  m_precacheClient = "0";
}

CHttpPrefetchHtml::~CHttpPrefetchHtml() {
  // The manager frees a thread only once it has ended; this is for one that never started.
  MessageThread::Stop(kStopStepMs);
  // The sockets must let go of this object before the member lists destroy them, so that none
  // calls back into it.
  for (auto& fetch : m_fetches) fetch->ForgetOwner();
  for (auto& fetch : m_closed) fetch->ForgetOwner();
}

void CHttpPrefetchHtml::SetPage(const CHttpHeader& request, const CHttpHeader& response, std::string page) {
  tz::CriticalSection::Lock lock(m_lock);
  FreePage();
  CopyHeaderFields(m_request, request);
  m_page = std::move(page);
  m_host = request.m_host;
  m_path = PathOf(request.m_path);
  if (m_path.empty() || m_path[0] != '/') m_path = "/" + m_path;
  m_scheme = request.m_scheme.empty() ? "http://" : request.m_scheme;
  m_port = request.m_port;
  m_hasPrecacheDepth = request.m_hasPrecacheDepth;
  m_precacheDepth = request.m_precacheDepth;
  m_precacheClient = request.m_precacheClient;
  m_precacheMaxDepth = request.m_precacheMaxDepth;
  m_clientAddress = request.m_clientAddress;
  m_pageServer = response.m_serverAddress;
  m_scheduled = request.m_hasPrecacheMaxDepth && !request.m_precacheMaxDepth.empty();
  m_schedulerItem = request.m_hasSchedulerItem ? static_cast<uint32_t>(Number(request.m_schedulerItem)) : 0;
  m_kind = 0;
  m_hops = 0;
  m_hasScheduleTime = request.m_hasScheduleTime;
  m_scheduleTime = request.m_scheduleTime;
  // Without a running thread the page has to wait: OnStart sees this flag and posts the extraction
  // itself.
  m_pageAtCreation = !IsRunning();
}

// The finished flag is cleared under the same lock that stores the page. Otherwise IsIdle could
// answer true before the extraction message is handled, and the timer would ask for other work.
// SetPage locks m_lock again, so the lock must be re-entrant.
void CHttpPrefetchHtml::SetPageAndStart(const CHttpHeader& request, const CHttpHeader& response,
                                        std::string page) {
  {
    tz::CriticalSection::Lock lock(m_lock);
    m_extractionFinished = false;
    m_precacheDepth.clear();
    m_precacheClient.clear();
    m_precacheMaxDepth.clear();
    SetPage(request, response, std::move(page));
    m_handedOut = false;
  }
  // If the message cannot be posted, no extraction will run to set the flag, and the object would
  // look busy for good.
  if (!Post(kExtractMessage)) m_extractionFinished = true;
}

// Nothing is scanned here: the URL becomes the single pending link and extraction counts as done.
// A maxDepth of -1 together with item 0 makes it an ordinary prefetch, whose depth limit comes
// from the settings; any other pair makes it scheduled.
void CHttpPrefetchHtml::SetUrl(const std::string& url, int32_t maxDepth, uint32_t schedulerItem, int32_t kind,
                               int32_t hops, const std::string& client, const std::string& pageServer) {
  tz::CriticalSection::Lock lock(m_lock);
  FreePage();
  ForgetLinks();
  m_scheduled = maxDepth >= 0 || schedulerItem != 0;
  m_request = CHttpHeader();
  // Parsing a made-up request line lets CHttpHeader split the URL into scheme, host, port and
  // path.
  m_request.Parse("GET " + url + " HTTP/1.0\r\n\r\n");
  m_host = m_request.m_host;
  std::string path = PathOf(m_request.m_path);
  if (path.empty() || path[0] != '/') path = "/" + path;
  m_request.m_path = path;
  // A URL has no page around it yet: no referer, and its own path is not "the page itself".
  m_path.clear();
  m_port = m_request.m_port;
  m_scheme = m_request.m_scheme.empty() ? "http://" : m_request.m_scheme;
  m_hasPrecacheDepth = false;
  m_precacheDepth.clear();
  m_precacheClient.clear();
  m_precacheMaxDepth.clear();
  m_clientAddress = client.empty() ? kSchedulerClient : client;
  m_pageServer = pageServer;
  m_pending.push_back(Link{path, false, false, m_scheduled ? maxDepth : -1});
  m_seen.insert(path);
  if (m_scheduled) {
    m_request.m_hasUserAgent = true;
    m_request.m_userAgent = kScheduledUserAgent;
    m_hasScheduleTime = true;
    // StartFetch does not accept a cached copy stored before this moment, so a scheduled run gets
    // a fresh one.
    m_scheduleTime = tz::WallTime();
  } else {
    m_hasScheduleTime = false;
  }
  m_schedulerItem = schedulerItem;
  m_kind = kind;
  m_hops = hops;
  m_extractionFinished = true;
  m_handedOut = false;
}

bool CHttpPrefetchHtml::IsIdle() {
  tz::CriticalSection::Lock lock(m_lock);
  // m_startingFetch covers the moment when a link has left m_pending but its socket is not yet in
  // m_fetches.
  return m_pending.empty() && m_fetches.empty() && !m_startingFetch && m_extractionFinished.load();
}

bool CHttpPrefetchHtml::IsScheduled() {
  tz::CriticalSection::Lock lock(m_lock);
  return m_scheduled;
}

// The flag ends the loops that poll it; the message wakes the thread. If the message is lost,
// OnTimer still sees the flag.
void CHttpPrefetchHtml::Stop() {
  m_stopped = true;
  Post(kQuitMessage);
}

std::string CHttpPrefetchHtml::PageHost() {
  tz::CriticalSection::Lock lock(m_lock);
  return m_host;
}

std::string CHttpPrefetchHtml::PageServer() {
  tz::CriticalSection::Lock lock(m_lock);
  return m_pageServer;
}

std::string CHttpPrefetchHtml::Client() {
  tz::CriticalSection::Lock lock(m_lock);
  return ClientLocked();
}

std::string CHttpPrefetchHtml::ClientLocked() const {
  return m_precacheClient.empty() || m_precacheClient == "0" ? m_clientAddress : m_precacheClient;
}

void CHttpPrefetchHtml::OnStart() {
  SetTimer(kTimerId, kTimerMs);
  if (m_pageAtCreation) {
    m_pageAtCreation = false;
    m_extractionFinished = false;
    Post(kExtractMessage);
  }
  // Stop may have come before the thread ran. A second quit message does no harm, as OnQuit posts
  // the thread's end once.
  if (m_stopped) Post(kQuitMessage);
}

void CHttpPrefetchHtml::OnExit() {
  KillTimer(kTimerId);
  // This moves the open sockets to m_closed, so it must come before the reaping that frees them.
  CloseFetches();
  ReapFetches();
}

void CHttpPrefetchHtml::OnThreadMessage(uint32_t id, uintptr_t, intptr_t) {
  switch (id) {
    case kExtractMessage:
      ExtractLinks();
      m_extractionFinished = true;
      break;
    case kCloseFetchesMessage:
      CloseFetches();
      break;
    case kQuitMessage:
      OnQuit();
      break;
    default:
      break;
  }
  ReapFetches();
}

void CHttpPrefetchHtml::OnTimer(uint32_t) {
  ReapFetches();
  if (m_stopped) {
    OnQuit();
    return;
  }
  if (IsIdle()) {
    const uint32_t now = tz::Tick();
    // After asking the manager once, the thread waits out kHandOutGapMs before asking again.
    // Receiving a page or URL clears m_handedOut and lifts the wait.
    if (m_handedOut && tz::TickDiff(now, m_lastHandOut) <= kHandOutGapMs) return;
    m_lastHandOut = now;
    // Set before the call, since work handed over during it clears the flag again; setting it
    // afterwards would undo that.
    m_handedOut = true;
    m_manager.NextQueued(*this);
    return;
  }
  PumpFetches();
}

void CHttpPrefetchHtml::OnQuit() {
  {
    tz::CriticalSection::Lock lock(m_lock);
    FreePage();
    ForgetLinks();
  }
  CloseFetches();
  m_handedOut = true;
  if (!m_quitPosted) {
    m_quitPosted = true;
    PostQuit();
  }
}

void CHttpPrefetchHtml::FreePage() {
  m_page.clear();
  m_page.shrink_to_fit();
}

// The caller holds m_lock. m_seen goes together with m_pending, or links dropped here could not be
// queued again.
void CHttpPrefetchHtml::ForgetLinks() {
  m_pending.clear();
  m_seen.clear();
  m_related.clear();
}

bool CHttpPrefetchHtml::OkToPrefetchNow() {
  if (m_stopped || !m_context.IsLineIdle()) return false;
  return tz::TickDiff(tz::Tick(), LastFetchTick().load()) >= kFetchGapMs;
}

// Only the line-idle test holds extraction back: waiting for the engine-wide gap between
// fetch starts at every tag would let a long page's scan take minutes while other threads
// fetch.
void CHttpPrefetchHtml::WaitForQuietLine() {
  for (int i = 0; !m_stopped && !m_context.IsLineIdle(); ++i) {
    // Sleeping in 50 ms slices lets a stop request be noticed quickly, while the line itself is
    // asked about just once per kYieldSleepMs.
    for (uint32_t waited = 0; waited < kYieldSleepMs && !m_stopped; waited += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void CHttpPrefetchHtml::ExtractLinks() {
  // Read outside the lock: it is a registry read, and the manager waits on the lock.
  const bool textOnly = m_context.IsTextOnlyPrefetch();
  int32_t linkDepth = 1;
  int32_t maxDepth = 1;
  bool userPage = true;
  std::string text;
  CHttpHeader request;
  {
    tz::CriticalSection::Lock lock(m_lock);
    const CPrefetchContext::Settings settings = m_context.GetSettings();
    // Links lie one level below their page. A page the user opened has no depth field, which reads
    // as 0, so its links are at depth 1.
    linkDepth = Number(m_precacheDepth) + 1;
    maxDepth = m_precacheMaxDepth.empty() ? settings.precacheDepth : Number(m_precacheMaxDepth);
    userPage = UserPage();
    if (m_page.empty() || m_stopped) return;
    ForgetLinks();
    const std::ptrdiff_t headerEnd = FindHeaderEnd(m_page);
    text = m_page.substr(headerEnd < 0 ? 0 : static_cast<size_t>(headerEnd));
    CopyHeaderFields(request, m_request);
  }
  // The rest of the page from the cache, up to the bound: one text, so that no tag is cut
  // by a chunk boundary.
  std::string chunk;
  // m_page held chunk 0, header included, so the cache is read from chunk 1 on. A missing or empty
  // chunk marks the end of the page.
  for (int32_t index = 1; text.size() < kMaxScanBytes && !m_stopped; ++index) {
    chunk.clear();
    if (!m_context.LookupInCache(request, index, &chunk) || chunk.empty()) break;
    text.append(chunk, 0, std::min(chunk.size(), kMaxScanBytes - text.size()));
  }
  if (text.size() > kMaxScanBytes) text.resize(kMaxScanBytes);

  // A page found by prefetching wants its parts first; a user's page its anchors.
  for (size_t step = 0; step < kRules.size() && !m_stopped; ++step) {
    // With eight rules, a user's page runs from rule 0 ("<a") to 7 ("<link"), and a prefetched one
    // from 7 down to 0. The order decides what gets in before kMaxPendingLinks is reached.
    const size_t rule = userPage ? step : kRules.size() - 1 - step;
    const LinkRule& r = kRules[rule];
    if (!OkToPrefetchNow()) WaitForQuietLine();
    // At the depth limit the page's own parts still count, as StartFetch fetches them at the
    // page's depth. With page depth 2 and limit 2, links would be at depth 3 and are passed over.
    if (linkDepth > maxDepth && !r.component) continue;
    if (textOnly && r.component && !r.embedded) continue;
    // Embedded rules are still scanned on a user's page, not for links to fetch but for the
    // servers they name; ScanRule drops the links themselves.
    if (userPage && !r.followed && !r.embedded) continue;
    ScanRule(rule, text, userPage, linkDepth, maxDepth, textOnly);
    tz::CriticalSection::Lock lock(m_lock);
    if (m_pending.size() >= kMaxPendingLinks) break;
  }
}

// A plain text search for one rule's tag and attribute, not a parser: tags inside comments or
// scripts are found as well. The lock is taken briefly for each link, so that other threads can
// get at the lists during a long scan.
void CHttpPrefetchHtml::ScanRule(size_t rule, const std::string& text, bool userPage, int32_t, int32_t,
                                 bool) {
  const LinkRule& r = kRules[rule];
  const std::string_view all(text);
  size_t pos = 0;
  std::string host;
  {
    tz::CriticalSection::Lock lock(m_lock);
    host = m_host;
  }
  while (!m_stopped) {
    const std::ptrdiff_t found = FindNoCase(all.substr(pos), r.tag);
    if (found < 0) return;
    const size_t tag = pos + static_cast<size_t>(found);
    const size_t afterTag = tag + r.tag.size();
    pos = afterTag;
    // "<a" is not "<abbr", "<frame" not "<frameset".
    if (afterTag < all.size() && std::isalnum(static_cast<unsigned char>(all[afterTag]))) continue;
    if (!m_context.IsLineIdle()) WaitForQuietLine();
    std::this_thread::yield();
    const size_t close = all.find('>', afterTag);
    if (close == std::string_view::npos) return;
    const std::ptrdiff_t name = FindNoCase(all.substr(afterTag, close - afterTag), r.attribute);
    if (name < 0) {
      pos = close + 1;
      continue;
    }
    size_t cursor = afterTag + static_cast<size_t>(name) + r.attribute.size();
    std::string value;
    size_t valueEnd = 0;
    if (!CHtmlFilter::ParseAttributeValue(all, cursor, value, valueEnd)) {
      pos = close + 1;
      continue;
    }
    // A quoted value may contain '>', which puts the first '>' before the end of the value; the
    // later of the two is where the search goes on.
    pos = std::max(close, valueEnd) + 1;
    value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }),
                value.end());
    if (value.empty()) continue;
    const std::string linkHost = CHtmlFilter::GetLinkHost(value);
    const std::string linkPath = CHtmlFilter::GetLinkPath(value);
    // A value without a host part stays on this server. The page's own host with no path after it
    // is treated like a foreign link and not queued.
    const bool otherServer = FindNoCase(value, "mailto:") >= 0 || HasOtherScheme(value) ||
                             (!linkHost.empty() && linkHost != host) ||
                             (!linkHost.empty() && linkHost == host && linkPath.empty());
    if (otherServer) {
      // The server of an embedded frame or part is remembered by address, so that IsPageStale does
      // not take a visit to it for leaving the page.
      if (r.embedded && !linkHost.empty()) {
        const std::string address = m_context.ResolveWithoutDial(linkHost);
        if (!address.empty() && !IsRelatedServer(address)) {
          tz::CriticalSection::Lock lock(m_lock);
          m_related.push_back(address);
        }
      }
      continue;
    }
    if (userPage && !r.followed) continue;
    if (value.find_first_of("[]") != std::string::npos) continue;
    if (!m_context.IsPrefetchAllowed(value)) continue;
    tz::CriticalSection::Lock lock(m_lock);
    // Duplicates are judged by the text as written: "a.html" and "/a.html" count as two links even
    // when they lead to the same place.
    if (m_seen.count(value) != 0) continue;
    if (m_context.IsAdLink(host, value, linkHost, linkPath)) continue;
    m_seen.insert(value);
    m_pending.push_back(Link{value, r.component, r.embedded, -1});
    if (m_pending.size() >= kMaxPendingLinks) return;
  }
}

bool CHttpPrefetchHtml::IsRelatedServer(const std::string& address) {
  std::vector<std::string> related;
  {
    tz::CriticalSection::Lock lock(m_lock);
    // Works on a copy, because the name lookups below can be slow and must not hold the lock. They
    // are tried only for a dotted address that matched no entry as text.
    related = m_related;
  }
  for (const std::string& server : related) {
    if (server == address) return true;
  }
  if (!IsDotted(address)) return false;
  for (const std::string& server : related) {
    if (m_context.ResolveWithoutDial(server) == address) return true;
  }
  return false;
}

// Tells whether the user has left the page these links came from. Scheduled work belongs to no
// open page and is never stale. Otherwise the client must still exist, and its current page must
// be on the page's server, unknown, or on a related server.
bool CHttpPrefetchHtml::IsPageStale(bool releaseLock) {
  std::string client;
  std::string pageServer;
  {
    tz::CriticalSection::Lock lock(m_lock);
    if (m_scheduled) return false;
    client = ClientLocked();
    pageServer = m_pageServer;
  }
  const std::string current = m_context.GetClientCurrentPage(client);
  if ((current == pageServer || current.empty()) && m_context.ClientExists(client)) return false;
  if (!current.empty() && IsRelatedServer(current)) {
    // The user went to a server of one of the page's frames: still on the page.
    m_context.SetClientCurrentPage(client, pageServer);
    return false;
  }
  (void)releaseLock;  // the lock is never held across the manager call
  m_manager.DropStaleForClient(client);
  return true;
}

bool CHttpPrefetchHtml::CheckStale() {
  if (!IsPageStale(false)) return false;
  {
    tz::CriticalSection::Lock lock(m_lock);
    ForgetLinks();
  }
  CloseFetches();
  return true;
}

// Starts at most one fetch per call. Links that StartFetch turns down cost no waiting: the loop
// goes straight on to the next until one starts, the queue is empty, or the socket limit is
// reached.
void CHttpPrefetchHtml::PumpFetches() {
  if (!OkToPrefetchNow()) return;
  if (IsPageStale(true)) {
    {
      tz::CriticalSection::Lock lock(m_lock);
      ForgetLinks();
    }
    CloseFetches();
    return;
  }
  const size_t maxSockets = static_cast<size_t>(std::max(1, m_context.GetSettings().maxSocketsPerThread));
  while (OkToPrefetchNow()) {
    Link link;
    {
      tz::CriticalSection::Lock lock(m_lock);
      if (m_pending.empty() || m_fetches.size() >= maxSockets) return;
      link = m_pending.front();
      m_pending.pop_front();
      // Set under the same lock that takes the link out, so IsIdle has no gap to fall into.
      m_startingFetch = true;
    }
    const bool started = m_context.IsPrefetchAllowed(link.text) && StartFetch(link);
    {
      tz::CriticalSection::Lock lock(m_lock);
      m_startingFetch = false;
    }
    if (started) {
      LastFetchTick() = tz::Tick();
      return;
    }
  }
}

// Builds the request for one link and opens its socket. False means that the link was not worth a
// fetch, so the caller may try another at once; true means that an attempt was made and the gap
// before the next one applies.
bool CHttpPrefetchHtml::StartFetch(const Link& link) {
  const CPrefetchContext::Settings settings = m_context.GetSettings();
  // A registry read, so outside the lock, and only for the links it decides.
  const bool textOnly = link.component && !link.embedded && m_context.IsTextOnlyPrefetch();
  std::string requestText;
  std::string url;
  int32_t maxDepth = 0;
  uint32_t item = 0;
  int32_t kind = 0;
  int32_t hops = 0;
  bool scheduled = false;
  std::string host;
  {
    tz::CriticalSection::Lock lock(m_lock);
    const int32_t pageDepth = Number(m_precacheDepth);
    int32_t fetchDepth = pageDepth + 1;
    // Parts of a page share its depth and anchors go one deeper. With page depth 1 and limit 1, an
    // "<img" goes out at depth 1 while an "<a" would need 2 and is refused. On a user's page, at
    // depth 0, parts are not fetched at all.
    if (link.component) {
      if (pageDepth == 0) return false;
      fetchDepth = pageDepth;
      if (!link.embedded && textOnly) return false;
    }
    maxDepth = link.maxDepth >= 0 ? link.maxDepth : settings.precacheDepth;
    // The page's own limit wins over the link's, and the link's over the settings.
    if (!m_precacheMaxDepth.empty()) maxDepth = Number(m_precacheMaxDepth);
    if (fetchDepth > maxDepth) return false;

    std::string path;
    if (!link.text.empty() && link.text[0] == '/') {
      path = link.text;
    } else {
      path = m_path.substr(0, m_path.rfind('/') + 1) + link.text;
    }
    if (path.find("://") != std::string::npos) path = PathOf(path);
    for (size_t dot = path.find("/./"); dot != std::string::npos; dot = path.find("/./"))
      path.replace(dot, 3, "/");
    const std::string portPart = m_port != 80 ? ":" + std::to_string(m_port) : std::string();
    url = m_scheme + m_host + portPart + path;
    const std::string referer = m_path.empty() ? std::string() : m_scheme + m_host + portPart + m_path;
    // A link from the page to itself is not followed. After SetUrl the referer is empty, so this
    // never stops the first fetch.
    if (url == referer) return false;

    requestText = "GET " + url + " HTTP/1.0";
    if (!referer.empty()) requestText += "\r\nReferer: " + referer;
    requestText += "\r\nProxy-Connection: Keep-Alive";
    // Depth, client and item travel as header fields of the request; SetPage takes the same values
    // from the request a page came with.
    requestText += "\r\n" + std::string(kPrecacheDepthField) + " " + std::to_string(fetchDepth);
    if (m_scheduled)
      requestText += "\r\n" + std::string(kPrecacheMaxDepthField) + " " + std::to_string(maxDepth);
    if (m_schedulerItem != 0)
      requestText += "\r\n" + std::string(kSchedulerItemField) + " " + std::to_string(m_schedulerItem);
    requestText += "\r\n" + std::string(kPrecacheClientField) + " " + ClientLocked();
    if (m_hasScheduleTime && m_scheduled)
      requestText += "\r\n" + std::string(kScheduleTimeField) + " " + std::to_string(m_scheduleTime);
    requestText += "\r\nHost: " + m_host;
    if (m_port != 80) requestText += "\r\nPort: " + std::to_string(m_port);
    if (!m_request.m_userAgent.empty()) requestText += "\r\nUser-Agent: " + m_request.m_userAgent;
    if (m_request.m_hasCookie && !m_request.m_cookie.empty())
      requestText += "\r\nCookie: " + m_request.m_cookie;
    if (!m_request.m_accept.empty()) requestText += "\r\nAccept: " + m_request.m_accept;
    if (!m_request.m_acceptLanguage.empty())
      requestText += "\r\nAccept-Language: " + m_request.m_acceptLanguage;
    if (!m_request.m_acceptCharset.empty()) requestText += "\r\nAccept-Charset: " + m_request.m_acceptCharset;
    requestText += "\r\n\r\n";

    // A copy the cache holds already is not fetched again for a page found by prefetching.
    if (m_hasPrecacheDepth || m_scheduled) {
      int64_t stored = 0;
      // The copy is good enough if it is no older than the schedule time, the mode is not to
      // compare on every use, and, in the minutes mode, it is young enough. With compMinutes at
      // 10, a copy 599 seconds old is kept and one of 600 is fetched again.
      if (m_context.GetCachedUrlInfo(requestText, &stored) &&
          !(m_scheduled && m_hasScheduleTime && stored < m_scheduleTime) &&
          settings.compareMode != kCompareEveryUse &&
          (settings.compareMode != kCompareAfterMinutes ||
           tz::WallTime() - stored < static_cast<int64_t>(settings.compMinutes) * 60))
        return false;
    }
    scheduled = m_scheduled;
    item = m_schedulerItem;
    kind = m_kind;
    hops = m_hops;
    host = m_host;
  }
  if (m_context.IsNoCacheHost(host)) return false;
  // True means that the URL is already being fetched. Once marked here, it must be unmarked on
  // every way out: below on failure, in FetchDone, or in CloseFetches.
  if (m_context.MarkUrlInProgress(url)) return false;
  bool failed = false;
  auto socket = std::make_unique<CHttpFetchSocket>(this, m_context.InternalPeers(), std::move(requestText),
                                                   url, scheduled ? maxDepth : -1, item, kind, hops,
                                                   settings.proxyPort, &failed);
  if (failed) {
    socket->ForgetOwner();
    m_context.UnmarkUrlInProgress(url);
    // Still counts as a start, so that failing connections are spaced out by the same gap.
    return true;
  }
  tz::CriticalSection::Lock lock(m_lock);
  m_fetches.push_back(std::move(socket));
  return true;
}

// The socket is set aside and not destroyed, since the caller may still be running inside it. One
// that CloseFetches has already taken out is not found, and the lists stay as they are.
void CHttpPrefetchHtml::FetchDone(CHttpFetchSocket& socket) {
  m_context.UnmarkUrlInProgress(socket.Url());
  tz::CriticalSection::Lock lock(m_lock);
  for (auto it = m_fetches.begin(); it != m_fetches.end(); ++it) {
    if (it->get() == &socket) {
      m_closed.push_back(std::move(*it));
      m_fetches.erase(it);
      return;
    }
  }
}

void CHttpPrefetchHtml::CloseFetches() {
  std::vector<std::unique_ptr<CHttpFetchSocket>> open;
  {
    tz::CriticalSection::Lock lock(m_lock);
    // Taking the whole list in one step lets the sockets be finished without the lock. ForgetOwner
    // comes before Finish, so that finishing does not report back through FetchDone.
    open.swap(m_fetches);
  }
  for (auto& fetch : open) {
    m_context.UnmarkUrlInProgress(fetch->Url());
    fetch->ForgetOwner();
    fetch->Finish();
  }
  tz::CriticalSection::Lock lock(m_lock);
  for (auto& fetch : open) m_closed.push_back(std::move(fetch));
}

void CHttpPrefetchHtml::ReapFetches() {
  std::vector<std::unique_ptr<CHttpFetchSocket>> closed;
  {
    tz::CriticalSection::Lock lock(m_lock);
    closed.swap(m_closed);
  }
  // The destructors run here, after the lock is released, so that closing sockets holds up no
  // other thread.
  closed.clear();
}
