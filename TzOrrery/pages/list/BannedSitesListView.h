#pragma once

#include "TzOrrery/pages/list/ListPagesScope.h"

#include "TzOrrery/pages/list/ItemListView.h"

class CSite;

// The page of a site list: one row per site with New, Edit and Delete. Rows change only when
// the engine's notices come back; the page never talks to the engine itself.
class CBannedSitesListView : public CItemListView {
 public:
  static constexpr int32_t kMenuEdit = 1036;
  static constexpr int32_t kMenuNew = 1034;
  static constexpr int32_t kMenuDelete = 1035;
  // The page images, the same three on each site list's page.
  enum Image : int32_t { kImageBanned = 0, kImageApproved = 1, kImageDontCache = 2 };

  CBannedSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);

  void OnInitialUpdate() override;
  int32_t GetColumnSortKey(int column) const override;

  static int CompareSites(const CTzObject& a, const CTzObject& b, uint32_t param);

 protected:
  CBannedSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, const char* listName, bool approved,
                       bool dontCache, uint32_t helpId, Image rowImage, const RecordHints& hints,
                       QWidget* parent);
  void FillRow(QTreeWidgetItem* row, const CTzObject& record) override;
  std::unique_ptr<CTzObject> MakeNewRecord() const override;

 private:
  const bool m_approved;
  const bool m_dontCache;
  const Image m_rowImage;
};
