/*
 * Owns the proxy's filter lists, filter sites and ad sites, and puts a record adapter in front of
 * each so that they can be listed, added to, changed and deleted through one interface. The method
 * that creates a list then builds its adapter, whose functions hold a reference to that list. The
 * matching delete method therefore drops the adapter first. The adapters for filter sites and ad
 * sites can also read and set a default record.
 */
#include "engine/proxy/EngineProxyPart.h"

#include <utility>

#include "engine/control/RecordListAdapter.h"
#include "engine/control/TzEngineApp.h"

CEngineProxyPart::CEngineProxyPart(CTzEngineApp& app) : m_app(app) {}

CEngineProxyPart::~CEngineProxyPart() {
  // Each delete may have run before; resetting an empty pointer does nothing.
  DeleteAdSites();
  DeleteFilterSites();
  DeleteFilterLists();
}

std::unique_ptr<CProxyPart> CEngineProxyPart::Create(CTzEngineApp& app) {
  return std::make_unique<CEngineProxyPart>(app);
}

// The returned adapter refers to the list without owning it and must go first. Its last two
// operations, reading and setting a default record, are left empty for filter lists.
std::unique_ptr<CConfigRecordList> CEngineProxyPart::RecordsOf(CFilterList& list) {
  using Adapter = CRecordListAdapter<CFilter>;
  return std::make_unique<Adapter>(
      "CFilter", Adapter::Operations{
                     [&list](const std::function<void(const CFilter&)>& visit) {
                       list.SendAll([&visit](int32_t, uint32_t, const CTzObject& record) {
                         // SendAll passes records as their base type; the cast relies on this list
                         // sending nothing but CFilter records.
                         visit(static_cast<const CFilter&>(record));
                       });
                     },
                     [&list](std::unique_ptr<CFilter> received) { return list.Add(std::move(received)); },
                     [&list](const CFilter& received) { return list.Modify(received); },
                     [&list](uint32_t handle) { return list.Delete(handle); },
                     {},
                     {}});
}

void CEngineProxyPart::CreatePrefetchFilters() {
  m_prefetchFilters = CFilterList::CreatePrefetchFilters(m_app.DataFileBase(), m_app.Settings(), &m_app,
                                                         m_app.RecordHandles());
  m_prefetchRecords = RecordsOf(*m_prefetchFilters);
}

void CEngineProxyPart::CreateAlwaysCheckFilters() {
  m_alwaysCheckFilters = CFilterList::CreateAlwaysCheckFilters(m_app.DataFileBase(), m_app.Settings(), &m_app,
                                                               m_app.RecordHandles());
  m_alwaysCheckRecords = RecordsOf(*m_alwaysCheckFilters);
}

void CEngineProxyPart::CreateFilterSites() {
  m_filterSites =
      std::make_unique<CFilterSiteList>(m_app.ListFile(".FilterSites"), &m_app, m_app.RecordHandles());
  CFilterSiteList& list = *m_filterSites;
  using Adapter = CRecordListAdapter<CFilterSite>;
  m_filterSiteRecords = std::make_unique<Adapter>(
      "CFilterSite",
      Adapter::Operations{
          [&list](const std::function<void(const CFilterSite&)>& visit) {
            list.SendAll([&visit](int32_t, uint32_t, const CTzObject& record) {
              visit(static_cast<const CFilterSite&>(record));
            });
          },
          [&list](std::unique_ptr<CFilterSite> received) { return list.Add(std::move(received)); },
          [&list](const CFilterSite& received) { return list.Modify(received); },
          [&list](uint32_t handle) { return list.Delete(handle); },
          [&list] { return std::make_unique<CFilterSite>(list.GetDefault()); },
          [&list](const CFilterSite& received) { return list.SetDefault(received); }});
}

void CEngineProxyPart::CreateAdSites() {
  // The constructor already loads the file, so loading is over before the adapter exists. The app
  // serves as the error sink and lends the same handle source that the other lists use.
  m_adSites = std::make_unique<CAdSiteList>(m_app.ListFile(".AdSites"), &m_app, m_app.RecordHandles());
  CAdSiteList& list = *m_adSites;
  using Adapter = CRecordListAdapter<CAdSite>;
  m_adSiteRecords = std::make_unique<Adapter>(
      "CAdSite", Adapter::Operations{
                     [&list](const std::function<void(const CAdSite&)>& visit) {
                       // The ad list holds its lock during SendAll, so the visitor must not call
                       // back into the list.
                       list.SendAll([&visit](int32_t, uint32_t, const CTzObject& record) {
                         visit(static_cast<const CAdSite&>(record));
                       });
                     },
                     [&list](std::unique_ptr<CAdSite> received) { return list.Add(std::move(received)); },
                     [&list](const CAdSite& received) { return list.Modify(received); },
                     [&list](uint32_t handle) { return list.Delete(handle); },
                     [&list] { return std::make_unique<CAdSite>(list.GetDefault()); },
                     [&list](const CAdSite& received) { return list.SetDefault(received); }});
}

void CEngineProxyPart::DeleteAdSites() {
  m_adSiteRecords.reset();
  // Destroying the list saves it once more, so this step also writes the file.
  m_adSites.reset();
}

void CEngineProxyPart::DeleteFilterSites() {
  m_filterSiteRecords.reset();
  m_filterSites.reset();
}

void CEngineProxyPart::DeleteFilterLists() {
  m_prefetchRecords.reset();
  m_prefetchFilters.reset();
  m_alwaysCheckRecords.reset();
  m_alwaysCheckFilters.reset();
}

bool CEngineProxyPart::GetAdListTime(int64_t* seconds) const {
  // Without a list the result is false and *seconds stays as it was.
  if (!m_adSites) return false;
  *seconds = m_adSites->GetListTime();
  return true;
}

bool CEngineProxyPart::SetAdListTime(int64_t seconds) {
  if (!m_adSites) return false;
  // Saves the whole ad file as well, not just the time in memory.
  m_adSites->SetListTime(seconds);
  return true;
}
