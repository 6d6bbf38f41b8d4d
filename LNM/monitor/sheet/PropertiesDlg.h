#pragma once

#include "LNM/monitor/sheet/MonitorSheetScope.h"

#include "LNM/monitor/app/LnmMonitorApp.h"
#include "LNM/monitor/sheet/PropPage.h"
#include "common/pages/PropertySheet.h"

// The monitor's property sheet, its "advanced" window: the link's status, the monitor's own
// settings and, where the engine is this machine's or grants the rights, the pages that
// edit the engine. Which pages it holds is decided once, when it is made. It opens on the
// page it was last closed on (for the program's run) and where it last stood. While it
// exists it is the open sheet and the program's main window, and every engine message
// reaches each of its pages in page order.
class CPropertiesDlg : public CPropertySheet, public IEngineMessageSink {
 public:
  explicit CPropertiesDlg(CLnmMonitorApp& app, QWidget* parent = nullptr);
  ~CPropertiesDlg() override;

  // Opens the sheet modally and returns at once; the sink window's dialog-open flag holds
  // until it has closed, and it is deleted then. Nothing when a dialog is open already.
  static void Open(CLnmMonitorApp& app);

  CPropPage* Page(int index) const { return static_cast<CPropPage*>(CPropertySheet::Page(index)); }
  CPropPage* ActivePage() const { return static_cast<CPropPage*>(CPropertySheet::ActivePage()); }
  // The page the next sheet of this run opens on (when it has that many).
  static int RememberedPage();
  // OK: applies, and closes when every page took its values. True when it closed.
  bool PressOk();
  // Help for the active page.
  void OnHelp();

  void OnEngineMessage(const CTzMessage& message) override;

  // Leaves: unregisters, keeps the active page and the place. Runs once, from closing or from
  // the destructor.
  void OnDestroy();

  void done(int result) override;
  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Every page shown so far (initialised) applies when the sheet does.
  bool TakesPart(const CPropertyPage& page) const override;

 private:
  void ActivateCurrent();

  CLnmMonitorApp& m_app;
  bool m_shown = false;
  bool m_placed = false;  // put where it stood, once, before it first showed
  bool m_destroyed = false;
};
