#pragma once

#include "TzOrrery/pages/list/ListPagesScope.h"

#include <cstdint>
#include <memory>
#include <string>

#include "TzOrrery/pages/list/ItemListView.h"
#include "common/records/ConfigCodes.h"

class CHttpHeader;

// The Requests page: the requests the engine's proxy serves now, which the administrator
// may cancel. The engine sends them only while the page is open.
class CRequestsListView : public CItemListView {
 public:
  static constexpr int32_t kCmdCancel = 1030;
  static constexpr int32_t kCmdCopyUrl = 1031;
  static constexpr int32_t kCmdCancelPrefetch = 1032;
  static constexpr int32_t kCmdCancelScheduled = 1033;
  static constexpr int32_t kCancelCode = config_code::kCloseRequest;
  // Row images: the request kinds, then the requesters.
  enum Image : int32_t {
    kUser = 0,
    kPrefetch = 1,
    kTunnel = 2,
    kScheduled = 3,
    kUserClient = 4,
    kSchedulerClient = 5,
    kPrefetchClient = 6
  };

  CRequestsListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);
  ~CRequestsListView() override;

  void OnInitialUpdate() override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;
  void OnCommand(int32_t commandId) override;
  void ShowContextMenu(bool fromMouse) override;
  bool OnListKey(int key) override;
  // Delete cancels the selected requests; there is nothing to edit.
  bool TakesDelete() const override { return true; }

  // "x% of size": the size with its unit, "Unknown" when the length was not announced.
  static std::string FormatProgress(uint64_t transferred, uint64_t expected);
  static std::string FormatSize(uint64_t bytes);
  static int32_t ImageOf(const CHttpHeader& request);

 protected:
  void FillRow(QTreeWidgetItem* row, const CTzObject& record) override;

 private:
  void CancelSelected();
  void CopyUrl();

  std::weak_ptr<void> m_session;
};
