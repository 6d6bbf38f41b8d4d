/*
 * Turns one page, or one URL, into a queue of links and works that queue off from a message loop.
 * A new page leads to an extraction message, whose handler scans the text into m_pending; a URL
 * skips extraction and lands in m_pending directly. A timer tick frees ended sockets, then asks
 * the manager for work when idle or tries to start a fetch when not. An ended socket moves from
 * m_fetches to m_closed and is destroyed later from the loop, so its own callback can return
 * first.
 */
#include "engine/proxy/prefetch/HttpPrefetchHtml.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "engine/proxy/prefetch/HttpFetchSocket.h"
#include "engine/proxy/prefetch/HttpPrefetchManager.h"
#include "engine/proxy/prefetch/PrefetchContext.h"
#include "engine/proxy/records/HttpHeaderText.h"
#include "platform/core/Clock.h"

namespace {

constexpr uint32_t kTimerId = 1;

}  // namespace

std::atomic<uint32_t>& CHttpPrefetchHtml::LastFetchTick() {
  static std::atomic<uint32_t> tick{0};
  return tick;
}

// m_facts starts as an empty Page rather than null, so the accessors can dereference CurrentPage()
// before any page is set.
CHttpPrefetchHtml::CHttpPrefetchHtml(CHttpPrefetchManager& manager, CPrefetchContext& context)
    : m_manager(manager), m_context(context), m_facts(std::make_shared<const Page>()) {}

CHttpPrefetchHtml::~CHttpPrefetchHtml() {
  // The manager frees a thread only once it has ended; this is for one that never started.
  MessageThread::Stop(kStopStepMs);
  for (auto& fetch : m_fetches) fetch->ForgetOwner();
  for (auto& fetch : m_closed) fetch->ForgetOwner();
}

void CHttpPrefetchHtml::SetPage(const CHttpHeader& request, const CHttpHeader& response, std::string page) {
  auto facts = std::make_shared<const Page>(prefetch_decision::PageOf(request, response));
  // Declared before the lock, so the old page's text is destroyed after the lock is released.
  std::string previous;
  tz::CriticalSection::Lock lock(m_lock);
  TakePage(std::move(facts), std::move(page), &previous);
}

void CHttpPrefetchHtml::SetPageAndStart(const CHttpHeader& request, const CHttpHeader& response,
                                        std::string page) {
  auto facts = std::make_shared<const Page>(prefetch_decision::PageOf(request, response));
  std::string previous;
  {
    tz::CriticalSection::Lock lock(m_lock);
    // Cleared under the lock together with the page change: IsIdle stays false until the
    // extraction message is handled, and the manager cannot give this thread a second page
    // meanwhile.
    m_extractionFinished = false;
    TakePage(std::move(facts), std::move(page), &previous);
    // Lets the first idle tick after this page ask for more work without waiting out
    // kHandOutGapMs.
    m_handedOut = false;
  }
  // With no message on its way nothing would set the flag again, and the thread would count as
  // busy for good.
  if (!Post(kExtractMessage)) m_extractionFinished = true;
}

void CHttpPrefetchHtml::TakePage(std::shared_ptr<const Page> facts, std::string page, std::string* previous) {
  previous->swap(m_page);
  m_facts = std::move(facts);
  m_page = std::move(page);
  // A page set before the thread runs is extracted by OnStart; for a running thread the caller
  // posts the message itself.
  m_pageAtCreation = !IsRunning();
}

void CHttpPrefetchHtml::SetUrl(const std::string& url, int32_t maxDepth, uint32_t schedulerItem, int32_t kind,
                               int32_t hops, const std::string& client, const std::string& pageServer) {
  // Either a depth limit or a scheduler item makes the URL scheduled. With maxDepth -1 and item 0
  // it is not, and its link carries -1; with maxDepth 2 and item 0 it is, and its link carries 2.
  const bool scheduled = maxDepth >= 0 || schedulerItem != 0;
  auto facts = std::make_shared<const Page>(prefetch_decision::UrlPage(
      url, scheduled, schedulerItem, kind, hops, client, pageServer, tz::WallTime()));
  Link link{facts->request.m_path, false, false, scheduled ? maxDepth : -1};
  std::string previous;
  tz::CriticalSection::Lock lock(m_lock);
  previous.swap(m_page);
  ForgetLinks();
  m_facts = std::move(facts);
  m_seen.insert(link.text);
  // The pending link alone makes the thread busy; no message is posted, and the next timer tick
  // that may fetch takes it.
  m_pending.push_back(std::move(link));
  m_extractionFinished = true;
  m_handedOut = false;
}

// Idle needs all four: no link waiting, no fetch open, none being started and no extraction due.
// The manager calls this from other threads while it holds its mutex.
bool CHttpPrefetchHtml::IsIdle() {
  tz::CriticalSection::Lock lock(m_lock);
  return m_pending.empty() && m_fetches.empty() && !m_startingFetch && m_extractionFinished.load();
}

bool CHttpPrefetchHtml::IsScheduled() {
  return CurrentPage()->scheduled;
}

// May be called repeatedly and from other threads. The flag is set before the event, so a scan
// woken from WaitForQuietLine sees it and ends.
void CHttpPrefetchHtml::Stop() {
  m_stopped = true;
  m_stopNotice.Set();
  Post(kQuitMessage);
}

std::shared_ptr<const CHttpPrefetchHtml::Page> CHttpPrefetchHtml::CurrentPage() {
  tz::CriticalSection::Lock lock(m_lock);
  return m_facts;
}

std::string CHttpPrefetchHtml::PageHost() {
  return CurrentPage()->host;
}

std::string CHttpPrefetchHtml::PageServer() {
  return CurrentPage()->pageServer;
}

std::string CHttpPrefetchHtml::Client() {
  return CurrentPage()->Client();
}

CPrefetchContext& CHttpPrefetchHtml::FetchContext() {
  return m_manager.Context();
}

// The URL inherits the current page's client and server, so the manager can later drop it as stale
// along with that client's pages.
void CHttpPrefetchHtml::QueueFetch(const std::string& url, int32_t maxDepth, uint32_t schedulerItem,
                                   int32_t kind, int32_t hops) {
  m_manager.QueueUrl(url, maxDepth, schedulerItem, kind, hops, Client(), PageServer());
}

void CHttpPrefetchHtml::OnStart() {
  SetTimer(kTimerId, kTimerMs);
  if (m_pageAtCreation) {
    m_pageAtCreation = false;
    m_extractionFinished = false;
    Post(kExtractMessage);
  }
  // A Stop that came before the loop ran is answered here; OnQuit tolerates being reached more
  // than once.
  if (m_stopped) Post(kQuitMessage);
}

void CHttpPrefetchHtml::OnExit() {
  KillTimer(kTimerId);
  // CloseFetches only moves the sockets to m_closed, so the reaping has to follow it.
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
  // Runs after the handler has returned, when no socket callback is on the stack.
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
    // With the last request at tick 10000, a tick at 10500 still returns and one at 10550 asks
    // again.
    if (m_handedOut && tz::TickDiff(now, m_lastHandOut) <= kHandOutGapMs) return;
    // Both fields are set before the call, because the manager may give work to this same thread
    // inside it, and SetUrl or SetPageAndStart then clears m_handedOut.
    m_lastHandOut = now;
    m_handedOut = true;
    m_manager.NextQueued(*this);
    return;
  }
  PumpFetches();
}

// Reached from the quit message and from timer ticks after a stop; m_quitPosted keeps PostQuit to
// a single call.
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

// clear() alone would keep the buffer's capacity. The caller holds the lock.
void CHttpPrefetchHtml::FreePage() {
  m_page.clear();
  m_page.shrink_to_fit();
}

// The caller holds the lock. m_seen goes with m_pending, or a link of the old page could not be
// queued for the new one.
void CHttpPrefetchHtml::ForgetLinks() {
  m_pending.clear();
  m_seen.clear();
  m_related.clear();
}

// The gap is measured from the last fetch start of any prefetch thread: after a start at tick
// 1000, 1049 is refused and 1050 passes.
bool CHttpPrefetchHtml::OkToPrefetchNow() {
  if (m_stopped || !m_context.IsLineIdle()) return false;
  return tz::TickDiff(tz::Tick(), LastFetchTick().load()) >= kFetchGapMs;
}

// Only the line-idle test holds extraction back: waiting for the engine-wide gap between
// fetch starts at every tag would let a long page's scan take minutes while other threads
// fetch.
void CHttpPrefetchHtml::WaitForQuietLine() {
  // The line is looked at every kYieldSleepMs; a stop ends the wait at once.
  while (!m_stopped && !m_context.IsLineIdle()) m_stopNotice.Wait(kYieldSleepMs);
}

// Copies the page's facts and text under the lock and scans the copies without it, one link rule
// at a time. It returns early, leaving the queue as it was, when the page is empty or the thread
// is stopped.
void CHttpPrefetchHtml::ExtractLinks() {
  // Read outside the lock: a registry read and the settings, while the manager may wait on
  // the lock.
  const bool textOnly = m_context.IsTextOnlyPrefetch();
  const CPrefetchContext::Settings settings = m_context.GetSettings();
  std::shared_ptr<const Page> page;
  std::string text;
  {
    tz::CriticalSection::Lock lock(m_lock);
    if (m_page.empty() || m_stopped) return;
    ForgetLinks();
    page = m_facts;
    // A negative result means no header end was found, and the text is then taken from its first
    // byte.
    const std::ptrdiff_t headerEnd = FindHeaderEnd(m_page);
    text = m_page.substr(headerEnd < 0 ? 0 : static_cast<size_t>(headerEnd));
  }
  // The rest of the page from the cache, up to the bound: one text, so that no tag is cut
  // by a chunk boundary.
  std::string chunk;
  // Counting starts at 1 because m_page supplied the first chunk. A missing or empty chunk ends
  // the text.
  for (int32_t index = 1; text.size() < kMaxScanBytes && !m_stopped; ++index) {
    chunk.clear();
    if (!m_context.LookupInCache(page->request, index, &chunk) || chunk.empty()) break;
    // Appends only what still fits: with 2,097,000 bytes held and a bound of 2,097,152, at most
    // 152 more are taken.
    text.append(chunk, 0, std::min(chunk.size(), kMaxScanBytes - text.size()));
  }
  // Needed when the first chunk alone exceeds the bound, since the loop above is then never
  // entered.
  if (text.size() > kMaxScanBytes) text.resize(kMaxScanBytes);

  const prefetch_links::ScanFacts facts =
      prefetch_decision::ScanFactsOf(*page, settings.precacheDepth, textOnly);
  for (size_t step = 0; step < prefetch_links::kRules.size() && !m_stopped; ++step) {
    const prefetch_links::LinkRule& rule =
        prefetch_links::kRules[prefetch_links::RuleAt(step, facts.userPage)];
    // When only the fetch gap is unmet, the wait finds the line idle and returns at once.
    if (!OkToPrefetchNow()) WaitForQuietLine();
    if (!prefetch_links::ScansRule(rule, facts)) continue;
    ScanRule(rule, text, *page);
    tz::CriticalSection::Lock lock(m_lock);
    if (m_pending.size() >= kMaxPendingLinks) break;
  }
}

// Queues the links one rule finds. A link to another server is not queued; if it is embedded, its
// resolved address joins m_related, which IsPageStale consults later.
void CHttpPrefetchHtml::ScanRule(const prefetch_links::LinkRule& rule, const std::string& text,
                                 const Page& page) {
  const bool userPage = page.UserPage();
  prefetch_links::CTagScan scan(text, rule);
  std::string value;
  while (!m_stopped && scan.NextTag()) {
    if (!m_context.IsLineIdle()) WaitForQuietLine();
    std::this_thread::yield();
    const prefetch_links::CTagScan::Read read = scan.ReadValue(&value);
    // kEnd finishes this rule, while kNone passes over just the current tag.
    if (read == prefetch_links::CTagScan::Read::kEnd) return;
    if (read == prefetch_links::CTagScan::Read::kNone) continue;
    const prefetch_links::LinkTarget target = prefetch_links::Classify(value, page.host);
    if (target.otherServer) {
      if (rule.embedded && !target.host.empty()) {
        const std::string address = m_context.ResolveWithoutDial(target.host);
        if (!address.empty() && !IsRelatedServer(address)) {
          tz::CriticalSection::Lock lock(m_lock);
          m_related.push_back(address);
        }
      }
      continue;
    }
    if (!prefetch_links::Qualifies(rule, userPage, value) || !m_context.IsPrefetchAllowed(value)) continue;
    {
      tz::CriticalSection::Lock lock(m_lock);
      // An early look that spares the ad lists a repeated question; the insert below remains the
      // deciding test.
      if (m_seen.count(value) != 0) continue;
    }
    // The ad lists are the filter's: asked with the thread's lock released.
    if (m_context.IsAdLink(page.host, value, target.host, target.path)) continue;
    tz::CriticalSection::Lock lock(m_lock);
    // Insertion and queueing share one lock, so a text enters m_pending once per page even if it
    // occurs in several tags or rules.
    if (!m_seen.insert(value).second) continue;
    m_pending.push_back(Link{value, rule.component, rule.embedded, -1});
    if (m_pending.size() >= kMaxPendingLinks) return;
  }
}

bool CHttpPrefetchHtml::IsRelatedServer(const std::string& address) {
  std::vector<std::string> related;
  {
    tz::CriticalSection::Lock lock(m_lock);
    // Copied so that the name lookups below run with the lock released.
    related = m_related;
  }
  for (const std::string& server : related) {
    if (server == address) return true;
  }
  // The stored entries were already compared as text; resolving them can help only when the
  // address sought is a dotted one.
  if (!prefetch_links::IsDotted(address)) return false;
  for (const std::string& server : related) {
    if (m_context.ResolveWithoutDial(server) == address) return true;
  }
  return false;
}

// Never under the thread's lock: the client list and the manager are asked.
bool CHttpPrefetchHtml::IsPageStale() {
  const std::shared_ptr<const Page> page = CurrentPage();
  if (page->scheduled) return false;
  const std::string& client = page->Client();
  const std::string& pageServer = page->pageServer;
  const std::string current = m_context.GetClientCurrentPage(client);
  // An empty current page counts as still being here, but a client that no longer exists does not
  // pass this test.
  if ((current == pageServer || current.empty()) && m_context.ClientExists(client)) return false;
  if (!current.empty() && IsRelatedServer(current)) {
    // The user went to a server of one of the page's frames: still on the page.
    m_context.SetClientCurrentPage(client, pageServer);
    return false;
  }
  // Takes the manager's mutex, which is why this method must be entered without m_lock.
  m_manager.DropStaleForClient(client);
  return true;
}

// The calling socket may be among those closed here. It stays allocated in m_closed until the loop
// reaps it, so it can return from this call.
bool CHttpPrefetchHtml::CheckStale() {
  if (!IsPageStale()) return false;
  {
    tz::CriticalSection::Lock lock(m_lock);
    ForgetLinks();
  }
  CloseFetches();
  return true;
}

// Starts at most one fetch per call. Links that are refused are used up on the way, and the loop
// goes on until one starts, the queue empties or the sockets are at their limit.
void CHttpPrefetchHtml::PumpFetches() {
  if (!OkToPrefetchNow()) return;
  if (IsPageStale()) {
    {
      tz::CriticalSection::Lock lock(m_lock);
      ForgetLinks();
    }
    CloseFetches();
    return;
  }
  // A setting of zero or less still leaves one socket.
  const size_t maxSockets = static_cast<size_t>(std::max(1, m_context.GetSettings().maxSocketsPerThread));
  while (OkToPrefetchNow()) {
    Link link;
    {
      tz::CriticalSection::Lock lock(m_lock);
      if (m_pending.empty() || m_fetches.size() >= maxSockets) return;
      link = m_pending.front();
      m_pending.pop_front();
      // Set under the same lock as the pop, so IsIdle never sees the link in neither place.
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

// Returns false when the link is skipped and true when a fetch was attempted, even if its socket
// failed; an attempt therefore uses up the fetch gap too.
bool CHttpPrefetchHtml::StartFetch(const Link& link) {
  const CPrefetchContext::Settings settings = m_context.GetSettings();
  // A registry read, and only for the links it decides.
  const bool textOnly = link.component && !link.embedded && m_context.IsTextOnlyPrefetch();
  const std::shared_ptr<const Page> page = CurrentPage();
  prefetch_decision::FetchPlan plan =
      prefetch_decision::PlanFetch(*page, link, settings.precacheDepth, textOnly);
  if (plan.skip != prefetch_decision::Skip::kNone) return false;
  // A copy the cache holds already is not fetched again for a page found by prefetching.
  if (prefetch_decision::AsksCache(*page)) {
    int64_t stored = 0;
    if (m_context.GetCachedUrlInfo(plan.request, &stored) &&
        prefetch_decision::IsCopyFresh(*page, stored, settings.compareMode, settings.compMinutes,
                                       tz::WallTime()))
      return false;
  }
  if (m_context.IsNoCacheHost(page->host)) return false;
  // True means the URL is already being fetched. This check comes last, so no earlier return
  // leaves a mark behind; from here FetchDone, CloseFetches or the failure branch removes it.
  if (m_context.MarkUrlInProgress(plan.url)) return false;
  bool failed = false;
  auto socket =
      std::make_unique<CHttpFetchSocket>(this, m_context.InternalPeers(), std::move(plan.request), plan.url,
                                         page->scheduled ? plan.maxDepth : -1, page->schedulerItem,
                                         page->kind, page->hops, settings.proxyPort, &failed);
  if (failed) {
    socket->ForgetOwner();
    m_context.UnmarkUrlInProgress(plan.url);
    return true;
  }
  tz::CriticalSection::Lock lock(m_lock);
  m_fetches.push_back(std::move(socket));
  return true;
}

// Called by the socket itself, so the object is parked in m_closed instead of being destroyed. A
// socket no longer in m_fetches changes nothing there.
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

// Detaches the whole list first, then ends each socket with the lock released. The URL is unmarked
// here because the socket forgets its owner before Finish.
void CHttpPrefetchHtml::CloseFetches() {
  std::vector<std::unique_ptr<CHttpFetchSocket>> open;
  {
    tz::CriticalSection::Lock lock(m_lock);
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

// The swap keeps the socket destructors outside the lock. Call it from the loop, not from a
// socket's callback.
void CHttpPrefetchHtml::ReapFetches() {
  std::vector<std::unique_ptr<CHttpFetchSocket>> closed;
  {
    tz::CriticalSection::Lock lock(m_lock);
    closed.swap(m_closed);
  }
  closed.clear();
}
