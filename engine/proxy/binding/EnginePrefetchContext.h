#pragma once

#include "engine/proxy/binding/ProxyBindingScope.h"

#include <mutex>
#include <string>
#include <unordered_set>

#include "engine/proxy/prefetch/PrefetchContext.h"

class CEngineProxyPart;
class CTzEngineApp;

// The prefetcher's view of a running engine: its settings and statistics, the part's DNS
// cache, filter lists, client list and document cache, and the map of URLs being fetched.
class CEnginePrefetchContext final : public CPrefetchContext {
 public:
  CEnginePrefetchContext(CTzEngineApp& app, CEngineProxyPart& part) : m_app(app), m_part(part) {}

  Settings GetSettings() override;
  bool IsTextOnlyPrefetch() override;
  bool IsLineIdle() override;
  std::string ResolveWithoutDial(const std::string& host) override;
  bool IsPrefetchAllowed(const std::string& link) override;
  bool IsAdLink(const std::string& pageHost, const std::string& value, const std::string& linkHost,
                const std::string& linkPath) override;
  bool IsNoCacheHost(const std::string& host) override;
  std::string GetClientCurrentPage(const std::string& client) override;
  void SetClientCurrentPage(const std::string& client, const std::string& server) override;
  bool ClientExists(const std::string& client) override;
  bool LookupInCache(const CHttpHeader& request, int32_t index, std::string* chunk) override;
  bool GetCachedUrlInfo(const std::string& requestText, int64_t* storedTime) override;
  bool MarkUrlInProgress(const std::string& url) override;
  void UnmarkUrlInProgress(const std::string& url) override;
  void ClosePrefetchConnections() override;
  void CloseScheduledConnections() override;
  CInternalPeers& InternalPeers() override;
  void ReportSchedulerResult(uint32_t item, const std::string& text, int32_t code) override;
  bool GetSievemarkListFile(int32_t kind, SievemarkListFile* file) override;
  std::string SievemarkListLocation() override;
  std::string DownloadFolder() override;
  std::string LibraryFolder() override;
  int32_t TrySievemarkListFile(const std::string& path) override;
  void OnSievemarkListsInstalled() override;

  // Forgets every URL being fetched (shut-down).
  void ClearUrlsInProgress();

 private:
  CTzEngineApp& m_app;
  CEngineProxyPart& m_part;
  std::mutex m_inProgressLock;
  std::unordered_set<std::string> m_inProgress;
};
