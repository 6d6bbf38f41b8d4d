#pragma once

#include "engine/proxy/prefetch/ProxyPrefetchScope.h"

#include <cstdint>
#include <string>

#include "engine/proxy/cache/CompareMode.h"

class CHttpHeader;
class CInternalPeers;

// What the prefetcher asks of the engine: the prefetch settings, the line-idle test, the
// lists a link must pass, the client list's view of who reads what, the cache, and the map
// of URLs being fetched. The engine's proxy part implements it; every call may come from any
// prefetch thread or connection thread at once, so implementations lock what they share.
class CPrefetchContext {
 public:
  struct Settings {
    bool prefetchEnabled = true;
    int32_t maxThreads = 2;
    int32_t maxSocketsPerThread = 2;
    int32_t precacheDepth = 1;
    CompareMode compareMode = kCompareAfterMinutes;
    int32_t compMinutes = 1200;
    int32_t proxyPort = 80;
  };

  virtual ~CPrefetchContext() = default;

  // The settings as they are now (a manager may change them at any time). Cheap: the
  // connection threads ask for them with every page they hand over.
  virtual Settings GetSettings() = 0;
  // LoadTextOnly, read where it is kept at each use: only the prefetch threads ask.
  virtual bool IsTextOnlyPrefetch() = 0;
  // No browser traffic within OkayToPrefetchAfter.
  virtual bool IsLineIdle() = 0;

  // The host's address as the DNS cache knows it, never dialing for it; "" when unknown.
  virtual std::string ResolveWithoutDial(const std::string& host) = 0;
  virtual bool IsPrefetchAllowed(const std::string& link) = 0;
  // A link the ad filter would remove from a page of `pageHost` (false while filtering is
  // off).
  virtual bool IsAdLink(const std::string& pageHost, const std::string& value, const std::string& linkHost,
                        const std::string& linkPath) = 0;
  virtual bool IsNoCacheHost(const std::string& host) = 0;

  // The client list: the server of the page a client views.
  virtual std::string GetClientCurrentPage(const std::string& client) = 0;
  virtual void SetClientCurrentPage(const std::string& client, const std::string& server) = 0;
  virtual bool ClientExists(const std::string& client) = 0;

  // Chunk `index` of the cached document for `request` (the request is marked as the
  // engine's own cache read); false when there is none.
  virtual bool LookupInCache(const CHttpHeader& request, int32_t index, std::string* chunk) = 0;
  // Whether the cache holds the document that `requestText` asks for, and when it was stored.
  virtual bool GetCachedUrlInfo(const std::string& requestText, int64_t* storedTime) = 0;

  // True when the URL was being fetched already; otherwise it is now.
  virtual bool MarkUrlInProgress(const std::string& url) = 0;
  virtual void UnmarkUrlInProgress(const std::string& url) = 0;

  // The proxy's open connections of one kind.
  virtual void ClosePrefetchConnections() = 0;
  virtual void CloseScheduledConnections() = 0;

  // Where the fetch sockets register their local ports, so that the proxy reads their
  // private fields: the registry that the proxy's host checks.
  virtual CInternalPeers& InternalPeers() = 0;

  // An outcome of a scheduled fetch for its scheduler item.
  virtual void ReportSchedulerResult(uint32_t /*item*/, const std::string& /*text*/, int32_t /*code*/) {}

  // Category-list downloads.
  struct SievemarkListFile {
    std::string path;  // absolute
    int64_t fileTime = 0;
    bool professional = false;
  };
  // The loaded list of a download kind (1 basic, 2 resolved) when it came from a file.
  virtual bool GetSievemarkListFile(int32_t /*kind*/, SievemarkListFile* /*file*/) { return false; }
  // "http://<list server>/ControlLists/".
  virtual std::string SievemarkListLocation() { return std::string(); }
  // Where downloads are written before they are tried ("<data folder>/Temp").
  virtual std::string DownloadFolder() { return std::string(); }
  // The engine's own library folder: where lists go when none is loaded.
  virtual std::string LibraryFolder() { return std::string(); }
  // Loads the file in a scratch categoriser service: its answer, -1 without a categoriser.
  virtual int32_t TrySievemarkListFile(const std::string& /*path*/) { return -1; }
  // New lists are in place: load them (the lists in use answer until then).
  virtual void OnSievemarkListsInstalled() {}
};
