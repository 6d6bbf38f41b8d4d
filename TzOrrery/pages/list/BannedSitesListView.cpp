/*
 * Fills and sorts the rows of a site list, for the banned page itself and for pages derived from
 * it. The public constructor passes the banned list's settings to the protected one, which derived
 * pages call with their own. The first showing adds the columns before the rows, since each row
 * writes its text into them.
 */
#include "TzOrrery/pages/list/BannedSitesListView.h"

#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "common/records/Site.h"

namespace r = orrery_resources;

CBannedSitesListView::CBannedSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CBannedSitesListView(document, node, "Banned Sites List", false, false, r::kHelpBannedSites,
                           kImageBanned, {kHintBannedAdded, kHintBannedChanged, kHintBannedDeleted}, parent) {
}

CBannedSitesListView::CBannedSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, const char* listName,
                                           bool approved, bool dontCache, uint32_t helpId, Image rowImage,
                                           const RecordHints& hints, QWidget* parent)
    : CItemListView(document, node, listName,
                    {r::kIconBannedSite, r::kIconApprovedSite, r::kIconDontCacheSite}, kSortName,
                    &CompareSites, helpId, parent),
      m_approved(approved),
      m_dontCache(dontCache),
      m_rowImage(rowImage) {
  SetRecordTraits({kMenuEdit, kMenuNew, kMenuDelete}, hints);
}

// Both records are cast to CSite unchecked, so the list may hold only sites.
int CBannedSitesListView::CompareSites(const CTzObject& a, const CTzObject& b, uint32_t param) {
  const auto& x = static_cast<const CSite&>(a);
  const auto& y = static_cast<const CSite&>(b);
  int result = 0;
  switch (param & ~kDescending) {
    case 1:
      result = CompareNoCase(x.m_address, y.m_address);
      break;
    case 2:
      result = CompareNoCase(x.m_description, y.m_description);
      break;
    // The name key needs no case: the result stays 0 and the name comparison below decides.
    default:
      break;
  }
  // Sites with equal addresses or descriptions fall back to name order, ignoring case.
  if (result == 0) result = CompareNoCase(x.m_name, y.m_name);
  // The fallback is reversed too: with equal descriptions, "Alpha" comes before "beta" ascending
  // and after it descending.
  return (param & kDescending) ? -result : result;
}

void CBannedSitesListView::OnInitialUpdate() {
  InsertListColumn(0, "Name", 200);
  InsertListColumn(1, "Address", 200);
  InsertListColumn(2, "Description", 300);
  FillFromNode();
  FillRows();
}

int32_t CBannedSitesListView::GetColumnSortKey(int column) const {
  static const int32_t kKeys[] = {kSortName, kSortUrl, kSortDescription};
  // Columns 0 to 2 have a key; any other, such as 3, gives -1.
  return column >= 0 && column < 3 ? kKeys[column] : -1;
}

void CBannedSitesListView::FillRow(QTreeWidgetItem* row, const CTzObject& record) {
  const auto& site = static_cast<const CSite&>(record);
  // The image comes from the page, not the record, so its rows all look alike.
  row->setIcon(0, GetImage(m_rowImage));
  SetColumnText(row, 0, site.m_name);
  SetColumnText(row, 1, site.m_address);
  SetColumnText(row, 2, site.m_description);
}

std::unique_ptr<CTzObject> CBannedSitesListView::MakeNewRecord() const {
  // The node marks the new site as its list's (banned, approved or don't cache).
  return std::make_unique<CSite>();
}
