#pragma once

#include <memory>

#include "engine/control/ConfigRecordList.h"
#include "engine/control/ProxyPart.h"
#include "engine/proxy/AdSiteList.h"
#include "engine/proxy/FilterList.h"
#include "engine/proxy/FilterSiteList.h"

class CTzEngineApp;

// The proxy request path's components that the engine has so far: the prefetch and
// always-check filter lists, the filter sites and the ad sites, each with its list file
// beside the engine's other data files and the engine's record handles, and each offered
// to managers as a record list.
class CEngineProxyPart final : public CProxyPart {
 public:
  explicit CEngineProxyPart(CTzEngineApp& app);
  ~CEngineProxyPart() override;

  // The factory the engine library gives the application object.
  static std::unique_ptr<CProxyPart> Create(CTzEngineApp& app);

  void CreatePrefetchFilters() override;
  void CreateAlwaysCheckFilters() override;
  void CreateFilterSites() override;
  void CreateAdSites() override;
  void DeleteAdSites() override;
  void DeleteFilterSites() override;
  void DeleteFilterLists() override;

  CConfigRecordList* PrefetchFilters() override { return m_prefetchRecords.get(); }
  CConfigRecordList* AlwaysCheckFilters() override { return m_alwaysCheckRecords.get(); }
  CConfigRecordList* FilterSites() override { return m_filterSiteRecords.get(); }
  CConfigRecordList* AdSites() override { return m_adSiteRecords.get(); }
  bool GetAdListTime(int64_t* seconds) const override;
  bool SetAdListTime(int64_t seconds) override;

  // The lists themselves, for the proxy path; null while absent.
  CFilterList* GetPrefetchFilterList() const { return m_prefetchFilters.get(); }
  CFilterList* GetAlwaysCheckFilterList() const { return m_alwaysCheckFilters.get(); }
  CFilterSiteList* GetFilterSiteList() const { return m_filterSites.get(); }
  CAdSiteList* GetAdSiteList() const { return m_adSites.get(); }

 private:
  static std::unique_ptr<CConfigRecordList> RecordsOf(CFilterList& list);

  CTzEngineApp& m_app;
  std::unique_ptr<CFilterList> m_prefetchFilters;
  std::unique_ptr<CConfigRecordList> m_prefetchRecords;
  std::unique_ptr<CFilterList> m_alwaysCheckFilters;
  std::unique_ptr<CConfigRecordList> m_alwaysCheckRecords;
  std::unique_ptr<CFilterSiteList> m_filterSites;
  std::unique_ptr<CConfigRecordList> m_filterSiteRecords;
  std::unique_ptr<CAdSiteList> m_adSites;
  std::unique_ptr<CConfigRecordList> m_adSiteRecords;
};
