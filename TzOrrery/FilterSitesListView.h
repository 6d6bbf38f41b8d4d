/*
 * Declares the list page for filter site records, which fills a row from a record, sorts rows, and
 * takes edit, new and delete from the menu or the keyboard.
 */
#pragma once

#include "TzOrrery/OrreryScope.h"

#include "TzOrrery/ItemListView.h"

// The Site Filter Settings page: one row per site that has options of its own.
class CFilterSitesListView : public CItemListView {
 public:
  // The ids must stay equal to those in the node's menu: the catalogue adds 1040 to the Site
  // Filter Settings node as its New entry.
  static constexpr int32_t kMenuEdit = 1042;
  static constexpr int32_t kMenuNew = 1040;
  static constexpr int32_t kMenuDelete = 1041;

  CFilterSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);

  void OnInitialUpdate() override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;
  void OnCommand(int32_t commandId) override;
  int32_t GetColumnSortKey(int column) const override;
  void ShowContextMenu(bool fromMouse) override;
  void OpenItem(QTreeWidgetItem* row) override;
  bool OnListKey(int key) override;
  bool TakesEdit() const override { return true; }
  bool TakesDelete() const override { return true; }
  static int CompareFilterSites(const CTzObject& a, const CTzObject& b, uint32_t param);

 protected:
  void FillRow(QTreeWidgetItem* row, const CTzObject& record) override;

 private:
  void EditSelected();
  void DeleteSelected();
};
