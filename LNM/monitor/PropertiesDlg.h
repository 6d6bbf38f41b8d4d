#pragma once

#include "LNM/monitor/MonitorScope.h"

#include <QDialog>

#include <vector>

#include "LNM/monitor/LnmMonitorApp.h"

class CPropPage;
class QPushButton;
class QTabWidget;

// The monitor's property sheet, its "advanced" window: the link's status, the monitor's own
// settings and, where the engine is this machine's or grants the rights, the pages that
// edit the engine. Which pages it holds is decided once, when it is made. It opens on the
// page it was last closed on (for the program's run) and where it last stood. While it
// exists it is the open sheet and the program's main window, and every engine message
// reaches each of its pages in page order.
class CPropertiesDlg : public QDialog, public IEngineMessageSink {
 public:
  static constexpr int kOkId = 1;
  static constexpr int kCancelId = 2;
  static constexpr int kHelpId = 9;
  static constexpr int kApplyId = 0x3021;

  explicit CPropertiesDlg(QWidget* parent = nullptr);
  ~CPropertiesDlg() override;

  // Opens the sheet modally with the sink window's dialog-open flag set; nothing when a
  // dialog is open already.
  static void ShowModal(CLnmMonitorApp& app);

  bool IsLocal() const { return m_local; }
  bool ServerPagesAllowed() const { return m_serverPagesAllowed; }
  bool DialPageAllowed() const { return m_dialPageAllowed; }

  QTabWidget* Tabs() const { return m_tabs; }
  int PageCount() const { return static_cast<int>(m_pages.size()); }
  CPropPage* Page(int index) const { return m_pages.at(static_cast<size_t>(index)); }
  CPropPage* ActivePage() const;
  // The page the next sheet of this run opens on (when it has that many).
  static int KeptPage();

  // Every page built so far applies. False when one refused; the sheet then shows it.
  bool ApplyPages();
  // OK: applies, and closes when every page took its values. True when it closed.
  bool PressOk();
  // Help for the active page.
  void OnHelp();

  void OnEngineMessage(const CTzMessage& message) override;

  // Leaves: unregisters, keeps the active page and the place. Runs once, from closing, from
  // the destructor or from its opener when a quit ended the sheet's loop.
  void OnDestroy();

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void AddPage(CPropPage* page);
  void ActivateCurrent();
  void UpdateApply();

  bool m_serverPagesAllowed = false;
  bool m_local = false;
  bool m_dialPageAllowed = false;
  QTabWidget* m_tabs = nullptr;
  QPushButton* m_apply = nullptr;
  std::vector<CPropPage*> m_pages;
  bool m_shown = false;
  bool m_destroyed = false;
};
