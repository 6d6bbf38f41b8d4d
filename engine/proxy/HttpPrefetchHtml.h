#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/proxy/HttpHeader.h"
#include "platform/thread/CriticalSection.h"
#include "platform/thread/MessageThread.h"

class CHttpFetchSocket;
class CHttpPrefetchManager;
class CPrefetchContext;

// A prefetch thread: it takes one page (or one URL), scans the page for links on its own
// server, and fetches them one at a time through CHttpFetchSocket on its 50 ms timer while
// the line is free of browsers' traffic. When it has nothing left it asks the manager for
// the next queued item, at most every 500 ms. Owned by the manager; it ends only when
// stopped.
//
// Its lock guards the pending links, the related servers and the open fetches. It never
// holds it while it calls into the manager, so the manager's mutex always comes first.
class CHttpPrefetchHtml final : public tz::MessageThread {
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
  void FetchDone(CHttpFetchSocket& socket);
  bool CheckStale();
  std::string PageHost();
  std::string PageServer();
  std::string Client();
  CHttpPrefetchManager& Manager() { return m_manager; }

  // The tick of the last fetch start anywhere in the engine.
  static std::atomic<uint32_t>& LastFetchTick();

 protected:
  void OnStart() override;
  void OnThreadMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override;
  void OnTimer(uint32_t timerId) override;
  void OnExit() override;

 private:
  struct Link {
    std::string text;
    bool component = false;  // a part of the page (image, frame, style sheet...)
    bool embedded = false;   // may live on another server
    int32_t maxDepth = -1;   // -1: PrecacheDepth
  };

  void ExtractLinks();
  void ScanRule(size_t rule, const std::string& text, bool userPage, int32_t linkDepth, int32_t maxDepth,
                bool textOnly);
  bool OkToPrefetchNow();
  // Extraction gives way to browsers: waits while the line is busy, in steps, until stopped.
  void WaitForQuietLine();
  bool IsRelatedServer(const std::string& address);
  bool IsPageStale(bool releaseLock);
  void PumpFetches();
  bool StartFetch(const Link& link);
  void CloseFetches();
  void ReapFetches();
  void OnQuit();
  void FreePage();
  void ForgetLinks();
  bool UserPage() const { return !m_hasPrecacheDepth && !m_scheduled; }
  std::string ClientLocked() const;

  CHttpPrefetchManager& m_manager;
  CPrefetchContext& m_context;
  tz::CriticalSection m_lock;

  // The page.
  CHttpHeader m_request;
  std::string m_page;
  std::string m_host;
  std::string m_path;
  std::string m_scheme = "http://";
  int32_t m_port = 80;
  bool m_hasPrecacheDepth = false;
  std::string m_precacheDepth;
  std::string m_precacheClient;
  std::string m_precacheMaxDepth;
  std::string m_clientAddress;
  std::string m_pageServer;
  bool m_scheduled = false;
  uint32_t m_schedulerItem = 0;
  int32_t m_kind = 0;
  int32_t m_hops = 0;
  bool m_hasScheduleTime = false;
  int64_t m_scheduleTime = 0;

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
  bool m_handedOut = false;
  uint32_t m_lastHandOut = 0;
  bool m_pageAtCreation = false;
  bool m_quitPosted = false;
};
