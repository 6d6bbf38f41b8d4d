#pragma once

#include "TzOrrery/pages/list/ListPagesScope.h"

#include <QTimer>

#include <cstdint>

#include "TzOrrery/pages/list/ItemListView.h"

class CSchedulerItem;

// The Tzschedule page: one row per scheduled item, with its next and last run and its
// result; the editor opens on a copy, and the stored record changes with the engine's answer.
class CSchedulerListView : public CItemListView {
 public:
  static constexpr int32_t kMenuNew = 1025;
  static constexpr int32_t kMenuListDownload = 1026;
  static constexpr int32_t kMenuDelete = 1027;
  static constexpr int32_t kMenuEdit = 1028;
  static constexpr int32_t kMenuRun = 1029;
  // The rows stop arriving for this long before a waiting list download runs.
  static constexpr uint32_t kListDownloadQuietMs = 1500;
  static constexpr int kTimerMs = 250;

  enum Image : int32_t {
    kImageItem = 0,
    kImageDeleteWhenDone = 1,
    kImageDisabled = 2,
    kImageNever = 3,
    kImageListDownload = 4,
    kImageDone = 5,
    kImageFailed = 6,
  };

  CSchedulerListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);

  void OnInitialUpdate() override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;
  void OnCommand(int32_t commandId) override;
  int32_t GetColumnSortKey(int column) const override;
  static int CompareItems(const CTzObject& a, const CTzObject& b, uint32_t param);

  bool IsListDownloadPending() const { return m_listDownloadPending; }
  // Timer 3: a waiting list download is posted once the rows have stopped coming.
  void OnTimer();
  // The first kind-1 row is edited; without one, a new list download is offered.
  void RunListDownload();

 protected:
  void FillRow(QTreeWidgetItem* row, const CTzObject& record) override;
  std::unique_ptr<CTzObject> MakeNewRecord() const override;
  // The list download after New, Delete and Run after Delete.
  void AddMenuItems(CMenuItemList& items, MenuPlace place) override;

 private:
  void RunSelected();
  void NoteRowAdded();

  QTimer m_timer;
  bool m_listDownloadPending = false;
  // Set when the request came while the rows were already here: the next tick runs it.
  bool m_listDownloadNow = false;
  uint32_t m_lastRowTick;
};
