#pragma once

#include "engine/control/config/ControlConfigScope.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class CConfigRecordList;
class CHttpHeader;
class CSiteMarksSink;
class CTzEngineApp;
class CTzObject;

// The proxy request path's components as the application object creates, deletes and
// forwards to them. The proxy part is built in a library of its own that depends on the
// control part; the engine library hands the application object a factory for it, so the
// control part never depends on the proxy part's code. Without a factory (the control
// part alone, as its own tests run it) there is no proxy part and every component of it is
// absent.
//
// Each operation has the neutral answer of an absent component as its default, so a
// component that is not built yet needs nothing here until it is. Creation and deletion run
// on the engine thread in the start-up and shut-down order of the application object; the
// other operations run on the engine thread unless they say otherwise.
class CProxyPart {
 public:
  using Visitor = std::function<void(const CTzObject& record)>;

  virtual ~CProxyPart() = default;

  // Start-up: the client list (with its sweeper), then the DNS cache from its file (with
  // the housekeeping thread). Shut-down deletes the DNS cache early (it writes its file)
  // and the client list late, after the proxy's listening sockets.
  virtual void CreateClientList() {}
  virtual void CreateDnsCache() {}
  virtual void DeleteDnsCache() {}
  virtual void DeleteClientList() {}
  // Start-up, once the cache values are read: the document cache from its index. Shut-down
  // deletes it right after the DNS cache (it saves its index).
  virtual void CreateHttpCache() {}
  virtual void DeleteHttpCache() {}
  // Start-up: the list of requests in flight that browsers share. Shut-down deletes it once
  // the proxy's connections are gone.
  virtual void CreateRequestList() {}
  virtual void DeleteRequestList() {}
  // Where the site lists mark their exact hosts (the DNS cache); null while it is absent.
  virtual CSiteMarksSink* SiteMarks() { return nullptr; }

  // Start-up: the prefetch filters, the always-check filters, the filter sites, the ad sites.
  virtual void CreatePrefetchFilters() {}
  virtual void CreateAlwaysCheckFilters() {}
  virtual void CreateFilterSites() {}
  virtual void CreateAdSites() {}
  // Shut-down, in this order, with the control part's site lists between the filter sites
  // and the filter lists: the ad sites, the filter sites, then both filter lists.
  virtual void DeleteAdSites() {}
  virtual void DeleteFilterSites() {}
  virtual void DeleteFilterLists() {}

  // The lists as managers edit them; null while a list does not exist.
  virtual CConfigRecordList* PrefetchFilters() { return nullptr; }
  virtual CConfigRecordList* AlwaysCheckFilters() { return nullptr; }
  virtual CConfigRecordList* FilterSites() { return nullptr; }
  virtual CConfigRecordList* AdSites() { return nullptr; }
  // The ad-site list's time in seconds since 1970; false without an ad-site list.
  virtual bool GetAdListTime(int64_t* /*seconds*/) const { return false; }
  // Sets it and saves the list; false without an ad-site list.
  virtual bool SetAdListTime(int64_t /*seconds*/) { return false; }

  // The proxy's listening sockets: opened at start-up on AcceptIP and Port (with a message
  // box when the main one cannot listen), closed at shut-down with their connections.
  virtual void OpenProxyListeningSockets(const std::string& /*acceptIp*/, int32_t /*port*/) {}
  virtual void CloseProxyListeningSockets() {}
  // The proxy's listening sockets: Port or AcceptIP changed (under the application's
  // listening-socket lock). Whether the main one listens, from any thread.
  virtual void ReplaceProxyListeningSockets(const std::string& /*acceptIp*/, int32_t /*port*/) {}
  virtual bool IsProxyListening() const { return false; }

  // Requests in progress (a manager subscribes): every request that a browser-side socket
  // serves now, its record as the announcements carry it.
  virtual void ForEachRequestInProgress(const Visitor& /*visit*/) {}
  // The client list (a manager subscribes): every known client.
  virtual void ForEachClient(const Visitor& /*visit*/) {}
  // Closes the request in progress that the request record in the object message names.
  virtual void CloseRequestConnection(std::string_view /*payload*/) {}
  // Forgets every cached document; with `deleteFiles` the cache's own files and folders
  // below the cache folder go too.
  virtual void ClearCache(bool /*deleteFiles*/) {}
  // Bytes the HTTP cache holds, for the statistics record; from any thread.
  virtual uint64_t CacheBytes() const { return 0; }
  // Cancels every queued prefetch request, or every queued scheduled request.
  virtual void CancelPrefetchRequests() {}
  virtual void CancelScheduledRequests() {}
  // Closes every prefetch connection at once (prefetching was switched off).
  virtual void ClosePrefetchConnections() {}

  // Start-up: the prefetch manager. Shut-down deletes it before the DNS cache, once the
  // prefetch and scheduled requests were cancelled.
  virtual void CreatePrefetchManager() {}
  virtual void DeletePrefetchManager() {}
  // From connection threads: the cache committed a response (its first chunk is read back
  // from the cache), or served a text page (`page`, its first chunk). Either may become a
  // page whose links are prefetched.
  virtual void FinishResponse(const CHttpHeader& /*request*/, const CHttpHeader& /*response*/) {}
  virtual void PrefetchCachedPage(const CHttpHeader& /*request*/, const CHttpHeader& /*response*/,
                                  std::string_view /*page*/) {}
  // A URL to fetch with its pages down to `maxDepth`, for a scheduler item; from any thread.
  virtual void QueueScheduledUrl(const std::string& /*url*/, int32_t /*maxDepth*/, uint32_t /*item*/,
                                 int32_t /*kind*/) {}
};

using ProxyPartFactory = std::function<std::unique_ptr<CProxyPart>(CTzEngineApp& app)>;
