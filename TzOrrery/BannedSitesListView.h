#pragma once

#include "TzOrrery/OrreryScope.h"

#include "TzOrrery/ItemListView.h"

class CSite;

// The page of a site list: one row per site with New, Edit and Delete. Rows change only when
// the engine's notices come back; the page never talks to the engine itself.
class CBannedSitesListView : public CItemListView {
 public:
  static constexpr int32_t kMenuEdit = 1036;
  static constexpr int32_t kMenuNew = 1034;
  static constexpr int32_t kMenuDelete = 1035;
  static constexpr char kNoLongerExists[] = "This item no longer exists on the engine; nothing was changed.";

  CBannedSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);

  void OnInitialUpdate() override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;
  void OnCommand(int32_t commandId) override;
  int32_t GetColumnSortKey(int column) const override;
  void ShowContextMenu(bool fromMouse) override;
  void OpenItem(QTreeWidgetItem* row) override;
  bool OnListKey(int key) override;
  bool TakesEdit() const override { return true; }
  bool TakesDelete() const override { return true; }

  bool CanEdit() const { return SelectedRows().size() == 1; }
  bool CanDelete() const { return !SelectedRows().empty(); }
  // The host that must never be banned (Settings "ProtectedHost").
  static std::string GetProtectedHost();
  static int CompareSites(const CTzObject& a, const CTzObject& b, uint32_t param);

 protected:
  CBannedSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, const char* listName, bool approved,
                       bool dontCache, uint32_t helpId, int32_t rowImage, int32_t hintAdded, QWidget* parent);
  void FillRow(QTreeWidgetItem* row, const CTzObject& record) override;

 private:
  void EditSelected();
  void DeleteSelected();
  void NewSite();

  const bool m_approved;
  const bool m_dontCache;
  const int32_t m_rowImage;
  const int32_t m_hintAdded;
};
