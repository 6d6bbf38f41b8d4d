#pragma once

#include "TzOrrery/OrreryScope.h"

#include "TzOrrery/ItemListView.h"

// The Ad Sites page: one row per ad site of the engine's ad database.
class CAdSitesListView : public CItemListView {
 public:
  static constexpr int32_t kMenuEdit = 1045;
  static constexpr int32_t kMenuNew = 1043;
  static constexpr int32_t kMenuDelete = 1044;

  CAdSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);

  void OnInitialUpdate() override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;
  void OnCommand(int32_t commandId) override;
  int32_t GetColumnSortKey(int column) const override;
  void ShowContextMenu(bool fromMouse) override;
  void OpenItem(QTreeWidgetItem* row) override;
  bool OnListKey(int key) override;
  bool TakesEdit() const override { return true; }
  bool TakesDelete() const override { return true; }
  // Column 1: descriptions, then hosts; any other column: hosts; case ignored.
  static int CompareAdSites(const CTzObject& a, const CTzObject& b, uint32_t param);

 protected:
  void FillRow(QTreeWidgetItem* row, const CTzObject& record) override;

 private:
  void EditSelected();
  void DeleteSelected();
};
