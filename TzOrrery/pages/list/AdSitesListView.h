#pragma once

#include "TzOrrery/pages/list/ListPagesScope.h"

#include "TzOrrery/pages/list/HostListView.h"
#include "engine/proxy/records/AdSite.h"

// The Ad Sites page: one row per ad site of the engine's ad database.
class CAdSitesListView : public CHostListView<CAdSite> {
 public:
  static constexpr int32_t kMenuEdit = 1045;
  static constexpr int32_t kMenuNew = 1043;
  static constexpr int32_t kMenuDelete = 1044;

  CAdSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);
};
