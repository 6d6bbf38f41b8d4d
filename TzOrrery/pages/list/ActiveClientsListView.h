#pragma once

#include "TzOrrery/pages/list/ListPagesScope.h"

#include <memory>
#include <string>

#include "TzOrrery/pages/list/ItemListView.h"

// The Active Clients page: the proxy's clients with the times each was first and last seen.
// The engine sends them only while the page is open.
class CActiveClientsListView : public CItemListView {
 public:
  CActiveClientsListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);
  ~CActiveClientsListView() override;

  void OnInitialUpdate() override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;
  int32_t GetColumnSortKey(int column) const override;
  static int CompareClients(const CTzObject& a, const CTzObject& b, uint32_t param);
  // A time in the user's locale format for date and time.
  static std::string FormatTime(int64_t seconds);

 protected:
  void FillRow(QTreeWidgetItem* row, const CTzObject& record) override;

 private:
  std::weak_ptr<void> m_session;
};
