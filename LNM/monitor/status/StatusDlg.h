#pragma once

#include "LNM/monitor/status/MonitorStatusScope.h"

#include <QDialog>
#include <QTimer>

#include "LNM/monitor/app/LnmMonitorApp.h"

class CStatusPanel;
class QFrame;
class QPushButton;
class QVBoxLayout;

// The small status window the tray opens by default: the status panel with Close,
// "&Advanced..." (the property sheet in its place) and Help, a caption that tells the state,
// and the publisher panel below a separator line. While it exists it is the open status
// dialog and the program's main window, and it hears every engine message.
class CStatusDlg : public QDialog, public IEngineMessageSink {
 public:
  static constexpr int kDialogId = 1050;
  static constexpr int kHelpContext = 1050;
  static constexpr int kCloseId = 1;
  static constexpr int kAdvancedId = 1054;
  static constexpr int kHelpId = 57670;
  static constexpr int kSeparatorId = 1029;
  static constexpr int kTimerMs = 100;

  explicit CStatusDlg(CLnmMonitorApp& app, QWidget* parent = nullptr);
  ~CStatusDlg() override;

  // Opens the dialog modally and returns at once; the sink window's dialog-open flag holds
  // until it has closed, and it is deleted then. Nothing when a dialog is open already.
  static void Open(CLnmMonitorApp& app);

  CStatusPanel& Panel() const { return *m_panel; }
  // The 100 ms tick: the panel's, then the caption when the picture changed.
  void OnTimer();
  void StopTimer() { m_timer.stop(); }
  bool TimerRunning() const { return m_timer.isActive(); }
  void UpdateCaption();
  // Once: the position, the icon, the timer and which controls show.
  bool Initialized() const { return m_initialized; }

  void OnEngineMessage(const CTzMessage& message) override;

  // Leaves: stops the tick, unregisters and keeps its place. Runs once, from closing or from
  // the destructor.
  void OnDestroy();

  void done(int result) override;
  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void InitDialog();
  void OnAdvanced();

  CLnmMonitorApp& m_app;
  CStatusPanel* m_panel = nullptr;
  QFrame* m_separator = nullptr;
  QVBoxLayout* m_publisherLayout = nullptr;
  QPushButton* m_advanced = nullptr;
  QTimer m_timer;
  bool m_initialized = false;
  bool m_placed = false;  // put where it stood, once, before it first showed
  bool m_destroyed = false;
};
