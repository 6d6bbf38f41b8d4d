#pragma once

#include "LNM/monitor/sheet/MonitorSheetScope.h"

#include <QTimer>

#include "LNM/monitor/sheet/PropPage.h"

class CLnmMonitorApp;
class CStatusPanel;

// The sheet's first page: the status panel with the publisher panel, "&Status Only..." (the
// small status dialog in the sheet's place) and "&About...".
class CConnection : public CPropPage {
 public:
  static constexpr int kDialogId = 103;
  static constexpr int kStatusOnlyId = 1013;
  static constexpr int kAboutId = 1011;
  static constexpr int kProgramIcon = 99;
  static constexpr int kTimerMs = 100;

  explicit CConnection(CLnmMonitorApp& app, QWidget* parent = nullptr);

  // Null until the page was first shown.
  CStatusPanel* Panel() const { return m_panel; }
  void OnMessage(const CTzMessage& message) override;
  // The panel's 100 ms tick.
  void OnTimer();
  void StopTimer() { m_timer.stop(); }
  bool TimerRunning() const { return m_timer.isActive(); }

 protected:
  void BuildControls() override;
  void OnInitDialog() override;
  void OnSetActive() override;

 private:
  CLnmMonitorApp& m_app;
  void OnStatusOnly();

  CStatusPanel* m_panel = nullptr;
  QTimer m_timer;
};
