#pragma once

#include "TzOrrery/pages/list/ListPagesScope.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TzOrrery/pages/list/ItemListView.h"

// A page of records named by a host, with a description (filter sites, ad sites): the
// columns "Name" (the host) and "Description", sorted by host, or by description and then
// host. `Site` has `m_host` and `m_description`.
template <class Site>
class CHostListView : public CItemListView {
 public:
  CHostListView(CTzOrreryDoc& document, CTzMachineItem* node, std::string listName, uint32_t icon,
                uint32_t helpId, QWidget* parent)
      : CItemListView(document, node, std::move(listName), {icon}, kSortName, &CompareSites, helpId, parent) {
  }

  void OnInitialUpdate() override {
    InsertListColumn(0, "Name", 180);
    InsertListColumn(1, "Description", 360);
    FillFromNode();
    FillRows();
  }
  int32_t GetColumnSortKey(int column) const override {
    return column == 0 ? kSortName : column == 1 ? kSortDescription : -1;
  }
  // Column 1: descriptions, then hosts; any other column: hosts; case ignored.
  static int CompareSites(const CTzObject& a, const CTzObject& b, uint32_t param) {
    const auto& x = static_cast<const Site&>(a);
    const auto& y = static_cast<const Site&>(b);
    int result = (param & ~kDescending) == 1 ? CompareNoCase(x.m_description, y.m_description) : 0;
    if (result == 0) result = CompareNoCase(x.m_host, y.m_host);
    return (param & kDescending) ? -result : result;
  }

 protected:
  void FillRow(QTreeWidgetItem* row, const CTzObject& record) override {
    const auto& site = static_cast<const Site&>(record);
    row->setIcon(0, GetImage(0));
    SetColumnText(row, 0, site.m_host);
    SetColumnText(row, 1, site.m_description);
  }
  std::unique_ptr<CTzObject> MakeNewRecord() const override { return std::make_unique<Site>(); }
};
