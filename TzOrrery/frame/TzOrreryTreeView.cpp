/*
 * Shows the connected engine's nodes as a tree and owns the session they belong to. Connecting and
 * disconnecting are driven by a timer: other code closes the session or sets m_connectPending, and
 * the next tick drops the closed session and queues a connect step. That step may wait for a login
 * dialog or for the session without blocking, and m_connectStep stays set until it ends. Items
 * hold plain pointers to nodes, so the tree is emptied before its session goes. Selecting an item
 * switches the frame's page, unless the present page refuses to be left.
 */
#include "TzOrrery/frame/TzOrreryTreeView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QUrl>

#include <algorithm>

#include "TzOrrery/dialogs/EngineLoginDlg.h"
#include "TzOrrery/frame/MainFrame.h"
#include "TzOrrery/frame/TzNodeIcon.h"
#include "TzOrrery/frame/TzOrreryApp.h"
#include "TzOrrery/pages/DroppedUrls.h"
#include "TzOrrery/pages/TzOrreryView.h"
#include "TzOrrery/session/ServerMruList.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryDoc.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/desktop/MenuItemList.h"
#include "common/records/TextFormat.h"
#include "platform/core/StringTable.h"
#include "platform/named/NamedMutex.h"

namespace {

// Menu item states as the nodes give them.
constexpr uint32_t kMenuGrayed = 0x1;
constexpr uint32_t kMenuDisabled = 0x2;
constexpr uint32_t kMenuChecked = 0x8;
// Menu commands below this number are not sent to the page.
constexpr int32_t kFirstPageCommand = 1024;
// The status bar's text while nothing is waited for.
constexpr char kReadyText[] = "Ready";

}  // namespace

CTzOrreryTreeView::CTzOrreryTreeView(CTzOrreryApp& app, CMainFrame& frame, QWidget* parent)
    : QTreeWidget(parent), m_app(app), m_frame(frame) {
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setAcceptDrops(true);
  // The view marks the target row itself in dragMoveEvent, so Qt's own indicator is off.
  setDropIndicatorShown(false);
  setMouseTracking(true);
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnSelectionChanged(current); });
  connect(this, &QTreeWidget::itemExpanded, this, [this] { RebuildTooltips(); });
  connect(this, &QTreeWidget::itemCollapsed, this, [this] { RebuildTooltips(); });
  m_app.Document().AddView(this);
  connect(&m_timer, &QTimer::timeout, this, [this] { OnTick(); });
  m_timer.start(kTickMs);
}

// The timer stops first, so no tick meets a half-destroyed view. m_deleting keeps the selection
// changes caused by clear from switching pages, and the items go before the session because they
// point to its nodes.
CTzOrreryTreeView::~CTzOrreryTreeView() {
  m_timer.stop();
  m_app.Document().RemoveView(this);
  m_deleting = true;
  clear();
  m_session.reset();
}

void CTzOrreryTreeView::CheckStopRequest() {
  // Honoured from any loop: this slot never waits, so no modal loop can hold it up.
  if (tz::NamedMutex::Exists(CTzOrreryApp::kStopMutex)) m_app.Quit();
}

void CTzOrreryTreeView::OnTick() {
  // The stop request comes first here too: the stop tools ask the manager before the
  // engine, so a connection that the stopping engine closed is never dropped (and the tree
  // emptied) before the manager ends.
  CheckStopRequest();
  // While a connect step runs, a login dialog or a waiting session included, ticks do nothing
  // beyond the stop check. Without this a second step could start over the first.
  if (m_app.IsQuitting() || m_timerBusy || m_connectStep) return;
  m_timerBusy = true;
  const QPointer<CTzOrreryTreeView> self(this);
  // Closed sessions are dropped here rather than where they were closed, so the code that called
  // Close is not left standing on deleted nodes. self is tested afterwards because the view itself
  // may go during Disconnect.
  if (m_session && m_session->IsClosed()) Disconnect();
  if (self && !m_session && m_connectPending && !m_app.IsQuitting()) {
    m_connectPending = false;
    // Set before the step is queued, so a tick that comes in between does not queue another.
    m_connectStep = true;
    QMetaObject::invokeMethod(
        this, [this] { RunConnectStep(); }, Qt::QueuedConnection);
  }
  if (self) m_timerBusy = false;
}

void CTzOrreryTreeView::RunConnectStep() {
  // A login dialog or a session that waits ends the step itself (OpenLoginDialog,
  // OnConnectionEnded).
  if (m_app.IsQuitting() || !Connect()) m_connectStep = false;
}

// Taken up by the next StartSession; a session already running keeps its limits. Zero leaves the
// session's own limit in place.
void CTzOrreryTreeView::SetSessionWaitLimits(uint32_t connectMs, uint32_t loginMs) {
  m_connectWaitMs = connectMs;
  m_loginWaitMs = loginMs;
}

// The first stage adds one item and later stages reword it. That item carries no node, so NodeOf
// gives null for it and the code that walks the tree passes it by.
void CTzOrreryTreeView::ShowStage(const CTzMachine& session, int stage) {
  const std::string text =
      stage == static_cast<int>(CTzMachine::Stage::kConnecting)
          ? FormatText(tz::LoadString(orrery_strings::kConnectingTo), {session.GetServerName()})
          : tz::LoadString(orrery_strings::kLoggingIn);
  if (m_stageItem == nullptr) {
    m_stageItem = new QTreeWidgetItem();
    m_stageItem->setIcon(0, style()->standardIcon(QStyle::SP_DriveNetIcon));
    addTopLevelItem(m_stageItem);
  }
  m_stageItem->setText(0, QString::fromStdString(text));
  // Disconnect may end the wait: the menu and the toolbar offer it from now on.
  m_frame.UpdateCommandStates();
  m_frame.SetMessageText(text);
}

// Deleting the item also takes it out of the tree. With no stage shown, the status text is left as
// it is.
void CTzOrreryTreeView::ClearStage() {
  if (m_stageItem == nullptr) return;
  delete m_stageItem;
  m_stageItem = nullptr;
  m_frame.SetMessageText(kReadyText);
}

// Takes the tree down from the outside in: the page leaves its node, the items go, the dialogs are
// rejected, the frame forgets the session, and then the session is handed over for deletion.
// Another order would leave a page or the frame pointing into a session that is going away.
// Calling it without a session does nothing.
void CTzOrreryTreeView::Disconnect() {
  if (!m_session) return;
  // A wait the user ends here ends with no word from the session.
  const bool waiting = m_session->IsWaiting();
  m_session->CancelWait();
  m_deleting = true;
  m_frame.SwitchPageView(0, nullptr);
  // clear deletes these items along with the rest, so the two pointers are emptied first.
  m_dropItem = nullptr;
  m_stageItem = nullptr;
  clear();
  m_deleting = false;
  m_session->RejectDialogs();
  m_frame.SetSession(nullptr);
  CTzMachine::DeleteLater(std::move(m_session));
  // OnConnectionEnded will not be called for a cancelled wait, so its clean-up is done here.
  // Otherwise m_connectStep would stay set and the ticks would not connect again.
  if (!waiting) return;
  EndPopulating();
  m_connectStep = false;
}

// Returns at once; the answer arrives later through ended. A dialog closed while the program is
// ending counts as not accepted, so no session is started then.
void CTzOrreryTreeView::OpenLoginDialog(std::function<void(bool accepted)> ended) {
  auto* dialog = new CEngineLoginDlg(m_app, &m_frame);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Told only while this view lives (the dialog belongs to the frame).
  connect(dialog, &QDialog::finished, this, [this, ended = std::move(ended)](int result) {
    ended(!m_app.IsQuitting() && result == QDialog::Accepted);
  });
  dialog->open();
}

// Returns true while a dialog or a session is still waiting, in which case that one ends the
// connect step. False tells RunConnectStep to end it now.
bool CTzOrreryTreeView::Connect() {
  Disconnect();
  CManagerSettings& settings = m_app.Settings();
  // m_ask is used up here and set again after a refused login. Connections in between, such as
  // those ConnectTo asks for, go straight to the session with the server and password already
  // chosen.
  if (m_ask) {
    const int32_t policy = m_forceDialog ? 1 : settings.GetWhenStarting();
    m_forceDialog = false;
    m_ask = false;
    bool showDialog = policy == 1;
    if (policy == 0) {
      const std::string password = settings.GetCurrentServerPassword();
      // Under policy 0 a user id without a saved password brings up the dialog. With neither of
      // them, the connection is tried with an empty password.
      if (password.empty() && !settings.GetCurrentServerUserID().empty()) {
        showDialog = true;
      } else {
        m_app.SetCurrentPassword(password);
      }
    } else if (policy != 1) {
      return false;  // start disconnected
    }
    if (showDialog) {
      OpenLoginDialog([this](bool accepted) {
        if (accepted) StartSession();
        // When the accepted session goes on waiting, OnConnectionEnded ends the step. A cancelled
        // dialog, or a session that does not wait, ends it here.
        if (!(m_session && m_session->IsWaiting())) m_connectStep = false;
      });
      return true;
    }
  }
  StartSession();
  return m_session && m_session->IsWaiting();
}

void CTzOrreryTreeView::StartSession() {
  const std::string name = m_app.Settings().GetCurrentServer();
  m_session = name.empty() ? std::make_unique<CTzMachine>(m_app) : std::make_unique<CTzMachine>(m_app, name);
  CTzMachine* session = m_session.get();
  if (m_connectWaitMs != 0) session->SetWaitLimit(m_connectWaitMs);
  if (m_loginWaitMs != 0) session->SetLoginWaitLimit(m_loginWaitMs);
  // Set before Populate starts the connection, so the first stage is shown too. An empty server
  // name was passed on above by leaving the name out.
  session->SetStageHook(
      [this, session](CTzMachine::Stage stage) { ShowStage(*session, static_cast<int>(stage)); });
  Populate(*session);
}

// The document counts as populating from before the start until EndPopulating, and drags are
// refused meanwhile.
void CTzOrreryTreeView::Populate(CTzMachine& session) {
  m_app.Document().SetPopulating(true);
  // The session is this view's: it cannot outlive the view with its wait running.
  session.StartConnection([this, &session](int quit) { OnConnectionEnded(session, quit); });
}

// Finishes a connect step that had to wait. OnPopulated can lead to the view or the session going
// away, so both are watched and checked again before either is used.
void CTzOrreryTreeView::OnConnectionEnded(CTzMachine& session, int quit) {
  const QPointer<CTzOrreryTreeView> self(this);
  const std::weak_ptr<void> guard = session.Guard();
  const int populated = OnPopulated(session, quit);
  if (!self) return;
  // OnPopulated also returns 1 when the connection failed. The stage item has been removed by then
  // and the tree is empty, so the count keeps the title and selection from being set for a failed
  // session.
  if (populated == 1 && !guard.expired() && m_session.get() == &session && topLevelItemCount() != 0) {
    SelectLastSelected();
    m_app.Document().SetTitle(session.GetServerName());
    m_frame.OnUpdateFrameTitle();
  }
  m_connectStep = false;
}

// Shared by the normal end of a wait and by Disconnect. The flag is cleared before the command
// states are refreshed, so they reflect the finished wait.
void CTzOrreryTreeView::EndPopulating() {
  m_app.Document().SetPopulating(false);
  m_frame.UpdateCommandStates();
  ClearStage();
}

// Turns the session's result into a filled tree or a new attempt. It returns 0 when the user ended
// the wait or the login was refused; 1 covers both success and a failed connection.
int CTzOrreryTreeView::OnPopulated(CTzMachine& session, int quit) {
  EndPopulating();
  if (quit == 1) {
    // So that the next start does not hang on this engine again.
    m_app.Settings().MoveNewestServerToOldest();
    return 0;
  }
  const CTzMachine::Outcome outcome = session.GetOutcome();
  if (outcome == CTzMachine::Outcome::kConnectFailed) return 1;  // the socket has told the user
  if (outcome != CTzMachine::Outcome::kReady) {
    session.Close();
    // Both flags together make the next Connect show the login dialog whatever the starting policy
    // says. Once the message has been read, m_connectPending lets a tick drop the closed session
    // and begin that Connect.
    m_ask = true;
    m_forceDialog = true;
    // The session is closed from here on: Disconnect is off while its box is up.
    m_frame.UpdateCommandStates();
    // The connect dialog comes again once the box has been read, not under it.
    session.OpenOutcomeMessage(outcome, [self = QPointer<CTzOrreryTreeView>(this)] {
      if (self) self->m_connectPending = true;
    });
    return 0;
  }
  m_app.OnLoginAccepted(session.GetServerName());
  m_app.AddToRecentFileList(session.GetServerName());
  // Each call brings in a top node with its whole branch. The frame is given the session after
  // that, when the tree is complete.
  for (size_t i = 0; i < session.GetTopNodeCount(); ++i) InsertNode(*session.GetTopNode(i), nullptr);
  RebuildTooltips();
  m_frame.SetSession(&session);
  return 1;
}

// Adds the node's item, then its children by calling itself. The node is kept as a number in the
// item's user data and is not owned by it, so the item must not outlive the session.
void CTzOrreryTreeView::InsertNode(CTzMachineItem& node, QTreeWidgetItem* parent) {
  auto* item = new QTreeWidgetItem(QStringList(QString::fromStdString(node.GetCaption())));
  item->setIcon(0, CTzNodeIcon::ForImage(node.GetImageId()));
  item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(&node)));
  if (parent != nullptr) {
    parent->addChild(item);
  } else {
    addTopLevelItem(item);
  }
  for (size_t i = 0; i < node.GetChildCount(); ++i) InsertNode(*node.GetChild(i), item);
  // The open or closed state is kept per node type, so nodes of one type share it; a type without
  // a stored state starts as the node asks. It is set last because an item outside a tree ignores
  // setExpanded.
  const int32_t expanded = m_app.Settings().GetExpand(node.GetType(), node.IsCreatedCollapsed() ? 0 : 1);
  item->setExpanded(expanded != 0);
}

// Null for no item and for an item without a node, such as the stage item; callers must test for
// it.
CTzMachineItem* CTzOrreryTreeView::NodeOf(const QTreeWidgetItem* item) const {
  if (item == nullptr) return nullptr;
  return reinterpret_cast<CTzMachineItem*>(item->data(0, Qt::UserRole).value<quintptr>());
}

// Compares addresses without looking into the node, so it can also tell whether a pointer kept
// from earlier still belongs to the tree.
QTreeWidgetItem* CTzOrreryTreeView::ItemOf(const CTzMachineItem* node) const {
  if (node == nullptr) return nullptr;
  for (QTreeWidgetItemIterator it(const_cast<CTzOrreryTreeView*>(this)); *it != nullptr; ++it) {
    if (NodeOf(*it) == node) return *it;
  }
  return nullptr;
}

CTzMachineItem* CTzOrreryTreeView::GetSelectedNode() const {
  return NodeOf(currentItem());
}

// Returns the first match from the top down. The caption id counts for site lists alone, since
// several of them share one type; for other types it is ignored.
QTreeWidgetItem* CTzOrreryTreeView::FindItem(int32_t type, uint32_t captionId) const {
  for (QTreeWidgetItemIterator it(const_cast<CTzOrreryTreeView*>(this)); *it != nullptr; ++it) {
    const CTzMachineItem* node = NodeOf(*it);
    if (node == nullptr || node->GetType() != type) continue;
    if (type == kNodeSiteList && node->GetCaptionId() != captionId) continue;
    return *it;
  }
  return nullptr;
}

// Falls back to the first top item when the remembered node is not in this tree, so a filled tree
// does not stay without a page.
void CTzOrreryTreeView::SelectLastSelected() {
  const CManagerSettings& settings = m_app.Settings();
  QTreeWidgetItem* item =
      FindItem(settings.GetLastSelected(), static_cast<uint32_t>(settings.GetLastSelectedSub()));
  if (item == nullptr) item = topLevelItem(0);
  if (item != nullptr) setCurrentItem(item);
}

// Selection changes made by clearing the tree or by KeepPage are passed over. Otherwise a page
// with another node is asked first, and if it refuses, the page stays and the selection is moved
// back to it. A null selection does not switch the page.
void CTzOrreryTreeView::OnSelectionChanged(QTreeWidgetItem* current) {
  if (m_deleting || m_keepingPage) return;
  CTzMachineItem* node = NodeOf(current);
  CTzOrreryView* page = m_frame.GetPage();
  if (node != nullptr && page != nullptr && page->GetNode() != nullptr && page->GetNode() != node &&
      !page->MayLeave()) {
    KeepPage(*page->GetNode());
    return;
  }
  if (node != nullptr) m_frame.SwitchPageView(node->GetType(), node);
  RebuildTooltips();
}

// Type and caption are copied now because the node may be gone when the queued call runs. The
// guard tells whether the same session is still there.
void CTzOrreryTreeView::KeepPage(CTzMachineItem& node) {
  if (!m_session) return;
  // Once the click or key that moved the selection is over: moved back inside it, the view
  // would still select the row that was clicked.
  // Found again by what it is: the tree may have been built anew meanwhile.
  QMetaObject::invokeMethod(
      this,
      [this, type = node.GetType(), caption = node.GetCaptionId(), guard = m_session->Guard()] {
        QTreeWidgetItem* item = guard.expired() ? nullptr : FindItem(type, caption);
        if (item == nullptr) return;
        // The page is already the right one, so OnSelectionChanged must not switch to it again.
        m_keepingPage = true;
        setCurrentItem(item);
        m_keepingPage = false;
        m_frame.UpdateCommandStates();
      },
      Qt::QueuedConnection);
}

bool CTzOrreryTreeView::IsPopulating() const {
  return m_app.Document().IsPopulating();
}

// A closed session is held until a tick drops it, but counts as disconnected from the moment it
// closes.
bool CTzOrreryTreeView::IsConnected() const {
  return m_session && !m_session->IsClosed();
}

// Makes a saved server the current one and asks for a connection to it. The name is compared
// without regard to case; one that is not saved changes nothing, and the result is 0 either way.
int CTzOrreryTreeView::ConnectTo(const std::string& engineName) {
  SavedServers servers;
  CManagerSettings& settings = m_app.Settings();
  settings.ReadServers(&servers);
  const QString wanted = QString::fromStdString(engineName);
  for (size_t i = 0; i < servers.names.size(); ++i) {
    if (QString::fromStdString(servers.names[i]).compare(wanted, Qt::CaseInsensitive) != 0) continue;
    // The newest server stands last, so entry i is turned to the end and the rest keep their
    // order: A, B, C, D with i = 1 becomes A, C, D, B. The same turn on the four lists keeps a
    // server's details together. A list too short to have entry i is left alone.
    auto toEnd = [i](auto& list) {
      if (i < list.size())
        std::rotate(list.begin() + static_cast<std::ptrdiff_t>(i),
                    list.begin() + static_cast<std::ptrdiff_t>(i) + 1, list.end());
    };
    toEnd(servers.names);
    toEnd(servers.ports);
    toEnd(servers.userIds);
    toEnd(servers.passwords);
    m_app.SetCurrentPassword(servers.passwords.empty() ? std::string() : servers.passwords.back());
    settings.WriteServers(servers);
    // Closing is enough here: the next tick disconnects and then takes up m_connectPending. The
    // loop must end now, as the names have changed places.
    if (m_session) m_session->Close();
    m_connectPending = true;
    break;
  }
  return 0;
}

// The present connection is left alone until the dialog is accepted, so cancelling keeps it.
void CTzOrreryTreeView::RunConnectDialog() {
  OpenLoginDialog([this](bool accepted) {
    if (!accepted) return;
    if (m_session) m_session->Close();
    m_connectPending = true;
  });
}

void CTzOrreryTreeView::OnUpdate(CTzView*, int32_t hint, const TzHintObject& object) {
  switch (hint) {
    case kHintTooltipsChanged:
      RebuildTooltips();
      break;
    case kHintMessage:
      if (m_session && object.message != nullptr) m_session->HandToNodes(*object.message);
      break;
    // The tree and the page stay until a tick sees the closed session.
    case kHintDisconnect:
      if (m_session) m_session->Close();
      break;
    case kHintConnect:
      RunConnectDialog();
      break;
    case kHintSelectListDownload: {
      // Stored before the item is looked for, so without a connection the choice still holds for
      // the next filled tree.
      m_app.Settings().SetLastSelected(kNodeTzschedule, 0);
      QTreeWidgetItem* item = FindItem(kNodeTzschedule, 0);
      if (item == nullptr) break;
      setCurrentItem(item);
      // Sent after the selection, because selecting the item is what brings its page up to receive
      // the hint.
      m_app.Document().UpdateAllViews(this, kHintOpenListDownload);
      break;
    }
    default:
      break;
  }
}

// The call is tied to the page, so Qt drops it if the page is deleted before the event loop
// reaches it.
void CTzOrreryTreeView::PostCommandToPage(int32_t commandId) {
  CTzOrreryView* page = m_frame.GetPage();
  if (page == nullptr) return;
  QMetaObject::invokeMethod(
      page, [page, commandId] { page->OnCommand(commandId); }, Qt::QueuedConnection);
}

// Goes through the whole tree and also empties the tips when they are switched off. The text is
// escaped, so characters such as '<' show as written inside the markup.
void CTzOrreryTreeView::RebuildTooltips() {
  const bool on = m_app.Settings().GetTooltips() != 0;
  for (QTreeWidgetItemIterator it(this); *it != nullptr; ++it) {
    const CTzMachineItem* node = NodeOf(*it);
    const std::string text = on && node != nullptr ? tz::LoadString(node->GetDescriptionId()) : std::string();
    // Rich text wraps at the tip's width.
    (*it)->setToolTip(0, text.empty() ? QString()
                                      : QStringLiteral("<p style='max-width:200px'>%1</p>")
                                            .arg(QString::fromStdString(text).toHtmlEscaped()));
  }
}

void CTzOrreryTreeView::ShowContextMenu(QTreeWidgetItem* item, const QPoint& globalPosition) {
  CTzMachineItem* node = NodeOf(item);
  if (node == nullptr || !m_session) return;
  // Selecting the item first brings up its page, which is where the chosen command is sent. The
  // page may refuse to be left, so the result is checked before the menu is built.
  setCurrentItem(item);
  // The page that stayed has its own node: the menu of another would run on it.
  if (m_frame.GetPage() == nullptr || m_frame.GetPage()->GetNode() != node) return;
  CMenuItemList items;
  node->AddMenuItems(items);
  if (items.IsEmpty()) return;
  // A menu of its own for every request: a menu asked for while another is tracked never
  // takes that one away. It has no parent, so nothing else can delete it under its loop.
  QMenu menu;
  for (size_t i = 0; i < items.GetCount(); ++i) {
    const CMenuItemDesc& desc = items.GetAt(i);
    if (desc.GetCommandId() == CMenuItemDesc::kSeparator) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QString::fromStdString(desc.GetText()));
    action->setData(desc.GetCommandId());
    // Either bit greys the entry. Flags of 0x9 give an entry that is both greyed and ticked.
    action->setEnabled((desc.GetFlags() & (kMenuGrayed | kMenuDisabled)) == 0);
    if (desc.GetFlags() & kMenuChecked) {
      action->setCheckable(true);
      action->setChecked(true);
    }
    if (desc.GetFlags() & CMenuItemDesc::kDefaultItemFlag) {
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
      menu.setDefaultAction(action);
    }
  }
  const QPointer<CTzOrreryTreeView> self(this);
  const std::weak_ptr<void> guard = m_session->Guard();
  QAction* chosen = menu.exec(globalPosition);
  // The menu ran its own event loop, in which the view, the session or the program may have ended.
  // self is tested first, since the other checks need a living view.
  if (!self || guard.expired() || m_app.IsQuitting() || chosen == nullptr) return;
  const int32_t command = chosen->data().toInt();
  // The command runs once the menu has gone.
  if (command >= kFirstPageCommand) PostCommandToPage(command);
}

void CTzOrreryTreeView::ShowSelectedContextMenu() {
  QTreeWidgetItem* item = currentItem();
  if (item == nullptr) return;
  const QRect rect = visualItemRect(item);
  // The menu opens under the selected row if some of it is in sight. A row scrolled away or inside
  // a closed branch gives a fixed spot near the corner instead.
  const QPoint at = rect.isValid() && viewport()->rect().intersects(rect) ? rect.bottomLeft() : QPoint(5, 5);
  ShowContextMenu(item, viewport()->mapToGlobal(at));
}

void CTzOrreryTreeView::contextMenuEvent(QContextMenuEvent* event) {
  // A request from the keyboard concerns the selected item, wherever the mouse happens to be.
  if (event->reason() == QContextMenuEvent::Keyboard) {
    ShowSelectedContextMenu();
    return;
  }
  // itemAt expects viewport coordinates, so the screen position is converted first.
  QTreeWidgetItem* item = itemAt(viewport()->mapFromGlobal(event->globalPos()));
  if (item == nullptr) {
    QTreeWidget::contextMenuEvent(event);
    return;
  }
  ShowContextMenu(item, event->globalPos());
}

// Stores what SelectLastSelected and InsertNode read back on the next connection, so it has to run
// while the tree is still filled. The caption id is stored for site lists alone, as FindItem
// ignores it elsewhere.
void CTzOrreryTreeView::SaveState() {
  CManagerSettings& settings = m_app.Settings();
  const CTzMachineItem* selected = GetSelectedNode();
  if (selected != nullptr) {
    settings.SetLastSelected(selected->GetType(), selected->GetType() == kNodeSiteList
                                                      ? static_cast<int32_t>(selected->GetCaptionId())
                                                      : 0);
  } else {
    settings.SetLastSelected(1, 0);
  }
  // Several nodes of one type write the same setting, and the last one in tree order decides.
  for (QTreeWidgetItemIterator it(this); *it != nullptr; ++it) {
    if (const CTzMachineItem* node = NodeOf(*it))
      settings.SetExpand(node->GetType(), (*it)->isExpanded() ? 1 : 0);
  }
}

bool CTzOrreryTreeView::CollectDroppedUrls(const QMimeData& data, std::vector<std::string>* titles,
                                           std::vector<std::string>* urls) {
  return CDroppedUrls::Collect(data, titles, urls);
}

// Null unless the item under the pointer has a node that takes addresses; the caller then refuses
// the drop there.
QTreeWidgetItem* CTzOrreryTreeView::DropItemAt(const QPoint& position) const {
  QTreeWidgetItem* item = itemAt(position);
  const CTzMachineItem* node = NodeOf(item);
  return node != nullptr && node->AcceptsUrls() ? item : nullptr;
}

// An empty value gives the row its normal background back. Emptying m_dropItem as well lets the
// next move mark a row afresh.
void CTzOrreryTreeView::ClearDropHighlight() {
  if (m_dropItem != nullptr) m_dropItem->setData(0, Qt::BackgroundRole, QVariant());
  m_dropItem = nullptr;
}

// The addresses are read once, on entering, and kept for the moves and the drop that follow.
void CTzOrreryTreeView::dragEnterEvent(QDragEnterEvent* event) {
  if (IsPopulating() || !CollectDroppedUrls(*event->mimeData(), &m_droppedTitles, &m_droppedUrls)) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void CTzOrreryTreeView::dragMoveEvent(QDragMoveEvent* event) {
  QTreeWidgetItem* item = m_droppedUrls.empty() ? nullptr : DropItemAt(event->position().toPoint());
  // The highlight is changed when the target changes and not for each movement within one row.
  if (item != m_dropItem) {
    ClearDropHighlight();
    m_dropItem = item;
    if (item != nullptr) item->setData(0, Qt::BackgroundRole, palette().highlight());
  }
  const Qt::KeyboardModifiers keys = event->modifiers();
  // Shift and Ctrl together refuse the drop even over a fitting row, though the row stays
  // highlighted.
  if (item == nullptr || ((keys & Qt::ShiftModifier) && (keys & Qt::ControlModifier))) {
    event->ignore();
    return;
  }
  // Alt without Ctrl asks for a move and the rest for a copy: Alt+Shift moves, Alt+Ctrl copies.
  event->setDropAction((keys & Qt::AltModifier) && !(keys & Qt::ControlModifier) ? Qt::MoveAction
                                                                                 : Qt::CopyAction);
  event->accept();
}

void CTzOrreryTreeView::dragLeaveEvent(QDragLeaveEvent* event) {
  ClearDropHighlight();
  m_droppedTitles.clear();
  m_droppedUrls.clear();
  event->accept();
}

void CTzOrreryTreeView::dropEvent(QDropEvent* event) {
  // Read before ClearDropHighlight, which empties m_dropItem. The target is the one the last move
  // marked.
  CTzMachineItem* node = NodeOf(m_dropItem);
  ClearDropHighlight();
  if (node == nullptr || m_droppedUrls.empty() || !m_session) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // The node's dialogs run after the drag has ended, from the event loop.
  const std::weak_ptr<void> guard = m_session->Guard();
  QMetaObject::invokeMethod(
      this,
      [this, guard, node, titles = std::move(m_droppedTitles), urls = std::move(m_droppedUrls)] {
        // The node pointer was taken before the drag ended, so it is not used until the session is
        // known to live and the tree still shows the node. The item is searched for anew, because
        // the old one may have been deleted.
        if (guard.expired()) return;
        QTreeWidgetItem* item = ItemOf(node);
        if (item == nullptr) return;
        m_frame.ComeForward();
        setCurrentItem(item);
        node->AddUrls(titles, urls);
      },
      Qt::QueuedConnection);
  // Moving from the lists does not promise to leave them empty, so they are cleared to keep old
  // addresses out of the next drag.
  m_droppedTitles.clear();
  m_droppedUrls.clear();
}
