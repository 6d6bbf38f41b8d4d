#pragma once

#include "engine/proxy/prefetch/ProxyPrefetchScope.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/proxy/prefetch/HttpFetchSocket.h"
#include "engine/proxy/prefetch/PrefetchDecision.h"
#include "engine/proxy/prefetch/PrefetchLinks.h"
#include "engine/proxy/records/HttpHeader.h"
#include "platform/thread/CriticalSection.h"
#include "platform/thread/Event.h"
#include "platform/thread/MessageThread.h"

class CHttpPrefetchManager;
class CPrefetchContext;

// A prefetch thread: it takes one page (or one URL), scans the page for links on its own
// server, and fetches them one at a time through CHttpFetchSocket on its 50 ms timer while
// the line is free of browsers' traffic. When it has nothing left it asks the manager for
// the next queued item, at most every 500 ms. Owned by the manager; it ends only when
// stopped.
//
// What a link is, what it is fetched with and whether the cache's copy will do are decided
// by prefetch_links and prefetch_decision over the page's facts; the thread keeps its queue
// of links, its fetch sockets and its timer. Its lock guards the pending links, the related
// servers, the open fetches and which page is current, and nothing else: the settings, the
// cache, the clock and the engine's lists are read with it released. It never holds it while
// it calls into the manager, so the manager's mutex always comes first.
class CHttpPrefetchHtml final : public tz::MessageThread, public CHttpFetchSocket::Owner {
 public:
  static constexpr uint32_t kExtractMessage = 0x401;
  static constexpr uint32_t kCloseFetchesMessage = 0x402;
  static constexpr uint32_t kQuitMessage = 0x403;
  static constexpr uint32_t kTimerMs = 50;
  static constexpr uint32_t kFetchGapMs = 50;
  static constexpr uint32_t kHandOutGapMs = 500;
  static constexpr uint32_t kYieldSleepMs = 250;
  // Bounds of one page's scan.
  static constexpr size_t kMaxScanBytes = 2u * 1024 * 1024;
  static constexpr size_t kMaxPendingLinks = 1000;

  CHttpPrefetchHtml(CHttpPrefetchManager& manager, CPrefetchContext& context);
  ~CHttpPrefetchHtml() override;

  // A page to extract once the thread runs (at creation) or now (an idle thread).
  void SetPage(const CHttpHeader& request, const CHttpHeader& response, std::string page);
  void SetPageAndStart(const CHttpHeader& request, const CHttpHeader& response, std::string page);
  // A URL to fetch as the only link of an empty page.
  // `client` and `pageServer` are those of the page that led to the URL (a redirect), or
  // empty for a scheduled URL, whose client is "0.0.0.1".
  void SetUrl(const std::string& url, int32_t maxDepth, uint32_t schedulerItem, int32_t kind, int32_t hops,
              const std::string& client, const std::string& pageServer);

  bool IsIdle();
  bool IsStopped() const { return m_stopped.load(); }
  bool IsScheduled();
  void Stop();

  // From the fetch sockets, on this thread.
  void FetchDone(CHttpFetchSocket& socket) override;
  bool CheckStale() override;
  std::string PageHost() override;
  CPrefetchContext& FetchContext() override;
  void QueueFetch(const std::string& url, int32_t maxDepth, uint32_t schedulerItem, int32_t kind,
                  int32_t hops) override;
  std::string PageServer();
  std::string Client();

  // The tick of the last fetch start anywhere in the engine.
  static std::atomic<uint32_t>& LastFetchTick();

 protected:
  void OnStart() override;
  void OnThreadMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override;
  void OnTimer(uint32_t timerId) override;
  void OnExit() override;

 private:
  using Link = prefetch_decision::Link;
  using Page = prefetch_decision::Page;

  void ExtractLinks();
  void ScanRule(const prefetch_links::LinkRule& rule, const std::string& text, const Page& page);
  bool OkToPrefetchNow();
  // Extraction gives way to browsers: waits while the line is busy, in steps, until stopped.
  void WaitForQuietLine();
  bool IsRelatedServer(const std::string& address);
  bool IsPageStale();
  void PumpFetches();
  bool StartFetch(const Link& link);
  void CloseFetches();
  void ReapFetches();
  void OnQuit();
  void FreePage();
  void ForgetLinks();
  // Under the lock: the page becomes current; the one it replaces goes to `previous`, to be
  // freed after the lock.
  void TakePage(std::shared_ptr<const Page> facts, std::string page, std::string* previous);
  // The page's facts as they are now: taken under the lock, read after it.
  std::shared_ptr<const Page> CurrentPage();

  CHttpPrefetchManager& m_manager;
  CPrefetchContext& m_context;
  tz::CriticalSection m_lock;

  // The page: its facts, replaced whole by SetPage and SetUrl, and its first chunk.
  std::shared_ptr<const Page> m_facts;
  std::string m_page;

  // Per thread.
  std::deque<Link> m_pending;
  std::unordered_set<std::string> m_seen;  // every link queued for this page
  std::vector<std::string> m_related;
  std::vector<std::unique_ptr<CHttpFetchSocket>> m_fetches;
  // A link taken from m_pending whose fetch is being started (outside the lock): the thread
  // is not idle meanwhile, or the manager would hand it a new page under that fetch.
  bool m_startingFetch = false;
  std::vector<std::unique_ptr<CHttpFetchSocket>> m_closed;  // freed from the loop
  std::atomic<bool> m_extractionFinished{true};
  std::atomic<bool> m_stopped{false};
  tz::Event m_stopNotice{tz::Event::kManualReset};  // set with m_stopped
  bool m_handedOut = false;
  uint32_t m_lastHandOut = 0;
  bool m_pageAtCreation = false;
  bool m_quitPosted = false;
};
