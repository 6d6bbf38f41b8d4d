#pragma once

#include "TzOrrery/pages/list/ListPagesScope.h"

#include "TzOrrery/pages/list/HostListView.h"
#include "engine/proxy/records/FilterSite.h"

// The Site Filter Settings page: one row per site that has options of its own.
class CFilterSitesListView : public CHostListView<CFilterSite> {
 public:
  static constexpr int32_t kMenuEdit = 1042;
  static constexpr int32_t kMenuNew = 1040;
  static constexpr int32_t kMenuDelete = 1041;

  CFilterSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);
};
