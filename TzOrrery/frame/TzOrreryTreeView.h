#pragma once

#include "TzOrrery/frame/FrameScope.h"

#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TzOrrery/session/TzView.h"

class CMainFrame;
class CTzMachine;
class CTzMachineItem;
class CTzOrreryApp;
class QDialog;
class QMimeData;

// The engine tree, the left pane: it owns the engine session, connects by the "When
// Starting" policy, fills the tree with the session's nodes, reselects the page that was
// open last, hands the received messages to the nodes, and every 100 ms looks for a closed
// connection. The stop request has a timer of its own whose slot never blocks, and the
// connect (its dialog and boxes) runs from a queued call, never inside a tick, so both go on
// while a connect, a login or one of its boxes waits. The connect and the login do not block:
// the session tells the view when they have ended (OnPopulated), and the ticks leave the
// session alone until then.
//
// While a session connects and logs in, the status bar and a stand-in node of the engine
// say what it waits for ("Connecting to NAME...", "Logging in...").
//
// Lifetime: a session that ends is deleted later (CTzMachine::DeleteLater), its pages too,
// and the session's dialogs are rejected; a tick, menu or dialog that ran over it looks at
// its guard again once its loop has returned.
class CTzOrreryTreeView : public QTreeWidget, public CTzView {
 public:
  static constexpr int kTickMs = 100;
  static constexpr int32_t kCmdContextMenu = 32919;

  CTzOrreryTreeView(CTzOrreryApp& app, CMainFrame& frame, QWidget* parent = nullptr);
  ~CTzOrreryTreeView() override;

  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;

  // Connects by the "When Starting" policy; true while its login dialog or its session's
  // wait goes on (each ends the connect step itself).
  bool Connect();
  // Starts the session's connect and login; OnPopulated follows once they have ended.
  void Populate(CTzMachine& session);
  void Disconnect();
  int ConnectTo(const std::string& engineName);
  bool IsConnected() const;
  bool IsPopulating() const;
  CTzMachine* GetSession() const { return m_session.get(); }
  CTzMachineItem* GetSelectedNode() const;
  CTzMachineItem* NodeOf(const QTreeWidgetItem* item) const;
  QTreeWidgetItem* ItemOf(const CTzMachineItem* node) const;

  // The connect dialog; on OK the next tick connects to the engine saved as the newest.
  void RunConnectDialog();
  // Tells the right-hand page a command, from the event loop.
  void PostCommandToPage(int32_t commandId);
  void ShowContextMenu(QTreeWidgetItem* item, const QPoint& globalPosition);
  void ShowSelectedContextMenu();
  void RebuildTooltips();
  // One timer tick (the timer calls it; tests may too).
  void OnTick();
  // Ends the program when the stop tools ask for it (its own timer calls it).
  void CheckStopRequest();
  // The bounds of the connect and login waits of the sessions made from now on (tests
  // shorten them).
  void SetSessionWaitLimits(uint32_t connectMs, uint32_t loginMs);
  // The stand-in node that says what the connect waits for, or null.
  QTreeWidgetItem* GetStageItem() const { return m_stageItem; }
  // What the view keeps when it goes: the selection and the expanded nodes.
  void SaveState();

  // What a drag carries: Internet shortcut files by title and address, else an http or
  // https text as both. False when it carries none.
  static bool CollectDroppedUrls(const QMimeData& data, std::vector<std::string>* titles,
                                 std::vector<std::string>* urls);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void OnSelectionChanged(QTreeWidgetItem* current);
  // The page that may not be left stays: the selection goes back to its node.
  void KeepPage(CTzMachineItem& node);
  void InsertNode(CTzMachineItem& node, QTreeWidgetItem* parent);
  void SelectLastSelected();
  QTreeWidgetItem* FindItem(int32_t type, uint32_t captionId) const;
  // Opens the connect dialog; `ended` is told whether it was accepted (and no quit came).
  void OpenLoginDialog(std::function<void(bool accepted)> ended);
  // Makes the session to the newest saved engine and starts its connect and login.
  void StartSession();
  void RunConnectStep();
  // 1 when the tree may be filled (connected, or the connect failed and the tree stays
  // empty), 0 when the session is not to be used (a quit came, or the login was refused).
  int OnPopulated(CTzMachine& session, int quit);
  // The end of the connect step: the tree is filled from the session that logged in.
  void OnConnectionEnded(CTzMachine& session, int quit);
  // What the end of the connect and login wait does in every case.
  void EndPopulating();
  void ShowStage(const CTzMachine& session, int stage);
  void ClearStage();
  void ClearDropHighlight();
  QTreeWidgetItem* DropItemAt(const QPoint& position) const;

  CTzOrreryApp& m_app;
  CMainFrame& m_frame;
  std::unique_ptr<CTzMachine> m_session;
  QTimer m_timer;
  bool m_connectPending = true;
  bool m_timerBusy = false;
  bool m_connectStep = false;  // a queued connect runs; the ticks leave the session to it
  QTreeWidgetItem* m_stageItem = nullptr;
  uint32_t m_connectWaitMs = 0;  // 0: the session's own bounds
  uint32_t m_loginWaitMs = 0;
  bool m_deleting = false;
  bool m_keepingPage = false;  // the selection goes back to the page's node
  bool m_ask = true;
  bool m_forceDialog = false;
  QTreeWidgetItem* m_dropItem = nullptr;
  std::vector<std::string> m_droppedTitles;
  std::vector<std::string> m_droppedUrls;
};
