#include "engine/proxy/binding/EnginePrefetchContext.h"

#include <memory>

#include "engine/control/app/TzEngineApp.h"
#include "engine/proxy/binding/EngineProxyPart.h"
#include "engine/proxy/filters/HtmlFilter.h"
#include "engine/proxy/records/HttpHeader.h"

CPrefetchContext::Settings CEnginePrefetchContext::GetSettings() {
  const CEngineSettings& settings = m_app.Settings();
  Settings values;
  values.prefetchEnabled = settings.Get(EngineDword::kPrefetchEnabled) != 0;
  values.maxThreads = settings.Get(EngineDword::kMaxThreads);
  values.maxSocketsPerThread = settings.Get(EngineDword::kMaxSocketsPerThread);
  values.precacheDepth = settings.Get(EngineDword::kPrecacheDepth);
  values.compareMode = static_cast<CompareMode>(settings.Get(EngineDword::kCompare));
  values.compMinutes = settings.Get(EngineDword::kCompMinutes);
  values.proxyPort = settings.Get(EngineDword::kPort);
  return values;
}

bool CEnginePrefetchContext::IsTextOnlyPrefetch() {
  return m_app.Settings().IsTextOnlyPrefetch() != 0;
}

bool CEnginePrefetchContext::IsLineIdle() {
  return m_app.Statistics().IsLineIdle();
}

std::string CEnginePrefetchContext::ResolveWithoutDial(const std::string& host) {
  const std::shared_ptr<CDnsCache> dns = m_part.SharedDnsCache();
  if (!dns || host.empty()) return std::string();
  CDialOnDemand& dial = m_app.DialOnDemand();
  // A lookup of a host the cache lacks may dial: prefetching never does.
  if (dial.IsAutoDialOn() && dial.IsLinkUpForAutoDial() == 0) {
    std::string address = "-";
    dns->Lookup(host, address);
    return address == "-" ? std::string() : address;
  }
  std::string address;
  dns->Lookup(host, address);
  return address;
}

bool CEnginePrefetchContext::IsPrefetchAllowed(const std::string& link) {
  const CFilterList* filters = m_part.GetPrefetchFilterList();
  return filters == nullptr || filters->IsPrefetchAllowed(link);
}

bool CEnginePrefetchContext::IsAdLink(const std::string& pageHost, const std::string& value,
                                      const std::string& linkHost, const std::string& linkPath) {
  const CFilterSiteList* sites = m_part.GetFilterSiteList();
  if (sites == nullptr || m_app.Settings().Get(EngineDword::kEnableFiltering) == 0) return false;
  const CHtmlFilter filter(*sites, m_part.GetAdSiteList(), nullptr, {});
  return filter.IsAdLink(sites->GetSiteOptions(pageHost), pageHost, value, linkHost, linkPath);
}

bool CEnginePrefetchContext::IsNoCacheHost(const std::string& host) {
  CHttpHeader request;
  request.m_host = host;
  return m_part.IsNoCacheRequest(request);
}

std::string CEnginePrefetchContext::GetClientCurrentPage(const std::string& client) {
  CClientConnectionList* clients = m_part.GetClientList();
  return clients ? clients->GetCurrentPage(client) : std::string();
}

void CEnginePrefetchContext::SetClientCurrentPage(const std::string& client, const std::string& server) {
  if (CClientConnectionList* clients = m_part.GetClientList()) clients->SetCurrentPage(client, server);
}

bool CEnginePrefetchContext::ClientExists(const std::string& client) {
  CClientConnectionList* clients = m_part.GetClientList();
  return clients != nullptr && clients->Exists(client);
}

bool CEnginePrefetchContext::LookupInCache(const CHttpHeader& request, int32_t index, std::string* chunk) {
  const std::shared_ptr<CHttpCache> cache = m_part.SharedHttpCache();
  if (!cache) return false;
  CHttpHeader probe;
  static_cast<HttpHeaderFields&>(probe) = request;
  probe.m_currentChunk = {};
  probe.m_method = "GET";
  probe.m_hasIfModifiedSince = false;
  probe.m_probe = true;
  bool modified = true;
  return cache->Lookup(probe, index, chunk, &modified);
}

bool CEnginePrefetchContext::GetCachedUrlInfo(const std::string& requestText, int64_t* storedTime) {
  const std::shared_ptr<CHttpCache> cache = m_part.SharedHttpCache();
  if (!cache) return false;
  CHttpHeader probe(requestText);
  probe.m_probe = true;
  bool modified = true;
  if (!cache->Lookup(probe, 0, nullptr, &modified)) return false;
  if (storedTime) *storedTime = probe.m_cachedStoredTime;
  return true;
}

bool CEnginePrefetchContext::MarkUrlInProgress(const std::string& url) {
  std::lock_guard<std::mutex> lock(m_inProgressLock);
  return !m_inProgress.insert(url).second;
}

void CEnginePrefetchContext::UnmarkUrlInProgress(const std::string& url) {
  if (url.empty()) return;
  std::lock_guard<std::mutex> lock(m_inProgressLock);
  m_inProgress.erase(url);
}

void CEnginePrefetchContext::ClearUrlsInProgress() {
  std::lock_guard<std::mutex> lock(m_inProgressLock);
  m_inProgress.clear();
}

void CEnginePrefetchContext::ClosePrefetchConnections() {
  m_part.CloseKindConnections(false);
}

void CEnginePrefetchContext::CloseScheduledConnections() {
  m_part.CloseKindConnections(true);
}

CInternalPeers& CEnginePrefetchContext::InternalPeers() {
  return m_part.InternalPeers();
}

void CEnginePrefetchContext::ReportSchedulerResult(uint32_t item, const std::string& text, int32_t code) {
  m_app.ReportSchedulerResult(item, text, code);
}

bool CEnginePrefetchContext::GetSievemarkListFile(int32_t kind, SievemarkListFile* file) {
  return m_app.SievemarkLists().GetListFile(kind, &file->path, &file->fileTime, &file->professional);
}

std::string CEnginePrefetchContext::SievemarkListLocation() {
  return m_app.SievemarkLists().ListLocation();
}

std::string CEnginePrefetchContext::DownloadFolder() {
  const std::string data = m_app.DataFolder();
  return data.empty() ? std::string() : data + "/Temp";
}

std::string CEnginePrefetchContext::LibraryFolder() {
  return m_app.LibraryFolder();
}

int32_t CEnginePrefetchContext::TrySievemarkListFile(const std::string& path) {
  return m_app.SievemarkLists().TryListFile(path);
}

void CEnginePrefetchContext::OnSievemarkListsInstalled() {
  m_app.SievemarkLists().SuppressWarnings();
  m_app.SievemarkLists().RestartSievemarkLoader();
}
