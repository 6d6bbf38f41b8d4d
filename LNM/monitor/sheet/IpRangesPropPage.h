#pragma once

#include "LNM/monitor/sheet/MonitorSheetScope.h"

#include <memory>
#include <vector>

#include "LNM/monitor/app/PageLink.h"
#include "LNM/monitor/sheet/PropPage.h"

class CLnmMonitorApp;
class CIpRange;
class QLineEdit;
class QTreeWidget;
class QPushButton;

// The IP Ranges page: the address ranges from which the engine admits monitors. Adds and
// removals go to the engine at once; the list changes only when the engine announces the
// change (its 39 and 41), also for changes made by other monitors while the page is open.
// When the engine comes back (a new link) the page lists its ranges again, since the ids of
// the old list mean nothing there; an add or removal while no engine is connected says so
// with a box and keeps what was typed.
class CIpRangesPropPage : public CPropPage {
 public:
  static constexpr int kDialogId = 181;
  static constexpr int kList = 1146;
  static constexpr int kLower = 1145;
  static constexpr int kUpper = 1148;
  static constexpr int kAdd = 1070;
  static constexpr int kRemove = 1071;
  static constexpr int kAbout = 1011;

  explicit CIpRangesPropPage(CLnmMonitorApp& app, QWidget* parent = nullptr);
  ~CIpRangesPropPage() override;

  void OnMessage(const CTzMessage& message) override;

  void Add();
  void Remove();

 protected:
  void BuildControls() override;
  void OnInitDialog() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CLnmMonitorApp& m_app;
  void UpdateButtons();
  // Lists the ranges of the engine of the link in effect, from an empty list.
  void Ask();
  // The page's link, or the application's when it has a new one that is connected (the page
  // then lists its ranges first): false while no engine is connected.
  bool TakeLink();

  // The record of each line, in the list's order.
  std::vector<std::unique_ptr<CIpRange>> m_ranges;
  CPageLink m_link;

  QTreeWidget* m_list = nullptr;  // a line per range: lower and upper address
  QLineEdit* m_lower = nullptr;
  QLineEdit* m_upper = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_remove = nullptr;
};
