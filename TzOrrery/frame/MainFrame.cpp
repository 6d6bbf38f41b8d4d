/*
 * Builds the main window: menus, toolbar and status bar around a splitter with the tree on the
 * left and one page at a time on the right. Menu entries, toolbar buttons and shortcuts share the
 * actions in m_commands, and their triggers arrive at RunCommand, which acts itself, notifies the
 * document's views or passes the command to the tree or page. SwitchPageView replaces the page,
 * and UpdateCommandStates reads tree, page and settings to enable the actions. BuildMenus must run
 * before BuildToolBars, because the toolbars take their actions from that map. Window state is
 * saved once ShowInitially has finished.
 */
#include "TzOrrery/frame/MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QToolButton>

#include <cstdio>

#include "TzOrrery/frame/KeyboardLocks.h"
#include "TzOrrery/frame/ManagerAboutDlg.h"
#include "TzOrrery/frame/OptionsDlg.h"
#include "TzOrrery/frame/ToolBarCustomizeDlg.h"
#include "TzOrrery/frame/TzOrreryApp.h"
#include "TzOrrery/frame/TzOrreryTreeView.h"
#include "TzOrrery/frame/TzToolBar.h"
#include "TzOrrery/pages/TzOrreryView.h"
#include "TzOrrery/pages/form/AdDatabaseView.h"
#include "TzOrrery/pages/form/BlockView.h"
#include "TzOrrery/pages/form/CacheView.h"
#include "TzOrrery/pages/form/ConfigOptionsView.h"
#include "TzOrrery/pages/form/DodOptionsView.h"
#include "TzOrrery/pages/form/FiltersView.h"
#include "TzOrrery/pages/form/IPMasksView.h"
#include "TzOrrery/pages/form/LoginView.h"
#include "TzOrrery/pages/form/MonitorView.h"
#include "TzOrrery/pages/form/PerformanceView.h"
#include "TzOrrery/pages/form/PrefetchOptionsView.h"
#include "TzOrrery/pages/form/ProxyOptionsView.h"
#include "TzOrrery/pages/form/SievemarkView.h"
#include "TzOrrery/pages/form/TzFormView.h"
#include "TzOrrery/pages/list/ActiveClientsListView.h"
#include "TzOrrery/pages/list/AdSitesListView.h"
#include "TzOrrery/pages/list/ApprovedSitesListView.h"
#include "TzOrrery/pages/list/BannedSitesListView.h"
#include "TzOrrery/pages/list/DontCacheSitesListView.h"
#include "TzOrrery/pages/list/FilterSitesListView.h"
#include "TzOrrery/pages/list/ItemListView.h"
#include "TzOrrery/pages/list/RequestsListView.h"
#include "TzOrrery/pages/list/SchedulerListView.h"
#include "TzOrrery/session/ServerMruList.h"
#include "TzOrrery/session/TzApprovedSites.h"
#include "TzOrrery/session/TzDontCacheSites.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "TzOrrery/session/TzShellSeams.h"
#include "common/records/TextFormat.h"
#include "platform/core/StringTable.h"

namespace {

constexpr char kManagerName[] = "Corvantile Manager";
constexpr int kLockPaneWidth = 40;

// The two halves of a command's string: the status line's text and the button's name.
QString StatusText(int32_t id) {
  // Text without a line break serves both purposes: this function and ButtonName then return it
  // whole.
  const QString text = QString::fromStdString(tz::LoadString(static_cast<uint32_t>(id)));
  const qsizetype split = text.indexOf('\n');
  return split < 0 ? text : text.left(split);
}

QString ButtonName(int32_t id) {
  const QString text = QString::fromStdString(tz::LoadString(static_cast<uint32_t>(id)));
  const qsizetype split = text.indexOf('\n');
  return split < 0 ? text : text.mid(split + 1);
}

QStyle::StandardPixmap ButtonImage(int32_t id) {
  switch (id) {
    case CMainFrame::kCmdConnect:
      return QStyle::SP_DriveNetIcon;
    case CMainFrame::kCmdDisconnect:
      return QStyle::SP_BrowserStop;
    case CMainFrame::kCmdEdit:
      return QStyle::SP_FileDialogDetailedView;
    case CMainFrame::kCmdNew:
      return QStyle::SP_FileDialogNewFolder;
    case CMainFrame::kCmdDelete:
      return QStyle::SP_TrashIcon;
    case CMainFrame::kCmdExit:
      return QStyle::SP_DialogCloseButton;
    case CMainFrame::kCmdHelpTopics:
      return QStyle::SP_DialogHelpButton;
    case CMainFrame::kCmdHelpOverview:
      return QStyle::SP_FileDialogContentsView;
    case CMainFrame::kCmdCheckForUpdate:
      return QStyle::SP_BrowserReload;
    case CMainFrame::kCmdHelpSelected:
      return QStyle::SP_MessageBoxQuestion;
    case CMainFrame::kCmdAbout:
      return QStyle::SP_MessageBoxInformation;
    default:
      // Stands for "no picture"; AddCommand tests for it and leaves the icon unset.
      return QStyle::SP_CustomBase;
  }
}

// Commands that belong to a list page: RunCommand sends them to it, and UpdateCommandStates asks
// it for their state. A new one must be listed here to be routed that way.
bool IsListCommand(int32_t id) {
  switch (id) {
    case CMainFrame::kCmdArrangeByName:
    case CMainFrame::kCmdArrangeByUrl:
    case CMainFrame::kCmdArrangeByLastRun:
    case CMainFrame::kCmdArrangeByNextRun:
    case CMainFrame::kCmdArrangeByDescription:
    case CMainFrame::kCmdArrangeByCreation:
    case CMainFrame::kCmdArrangeByLastAccess:
    case CMainFrame::kCmdArrangeByStatus:
    case CMainFrame::kCmdAutoArrange:
    case CMainFrame::kCmdSelectAll:
    case CMainFrame::kCmdInvertSelection:
      return true;
    default:
      return false;
  }
}

bool SameNameNoCase(const std::string& a, const std::string& b) {
  // An empty b matches nothing, so a local host name or address that is not known cannot make an
  // engine look local.
  return !b.empty() && QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Percent-escapes bytes below 33 and above 127 and leaves the rest, so '?', '&' and '=' keep their
// meaning and a whole address can be passed. A blank (32) becomes "%20", the byte 0xE9 "%e9".
std::string EscapeAddress(const std::string& address) {
  std::string escaped;
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 33 || byte > 127) {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02x", byte);
      escaped += hex;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

CMainFrame::CMainFrame(CTzOrreryApp& app) : m_app(app) {
  setObjectName(QString::fromLatin1(CTzOrreryApp::kWindowClass));
  BuildMenus();
  BuildToolBars();

  SetMessageText("Ready");
  // The lock panes only where the platform tells the keyboard's locks.
  m_lockReader = CKeyboardLocks::ForPlatform();
  if (m_lockReader) {
    for (const char* name : {"CapsLock", "NumLock", "ScrollLock"}) {
      auto* pane = new QLabel(this);
      pane->setObjectName(QString::fromLatin1(name));
      pane->setMinimumWidth(kLockPaneWidth);
      pane->setAlignment(Qt::AlignCenter);
      statusBar()->addPermanentWidget(pane);
      m_lockPanes.push_back(pane);
    }
    UpdateLockPanes();
    // A lock key changes them; so may another program while this window was not active.
    qApp->installEventFilter(this);
  }

  m_splitter = new QSplitter(Qt::Horizontal, this);
  m_splitter->setChildrenCollapsible(false);
  m_tree = new CTzOrreryTreeView(m_app, *this, m_splitter);
  // A page asks no room of the window: one taller or wider than its pane scrolls inside it,
  // so that neither the window grows nor the tree is squeezed to make room for it.
  m_pageArea = new QScrollArea(m_splitter);
  m_pageArea->setObjectName(QStringLiteral("PagePane"));
  m_pageArea->setWidgetResizable(true);
  m_pageArea->setFrameShape(QFrame::NoFrame);
  m_pageArea->setFocusPolicy(Qt::NoFocus);
  m_page = new CTzOrreryView(m_app.Document(), nullptr);
  m_pageArea->setWidget(m_page);
  // The order matters: the tree becomes index 0 and the page's pane index 1, which the stretch
  // factors, ShowInitially and SaveState rely on.
  m_splitter->addWidget(m_tree);
  m_splitter->addWidget(m_pageArea);
  // The tree keeps its width as the window is sized; the page's pane takes the difference.
  m_splitter->setStretchFactor(0, 0);
  m_splitter->setStretchFactor(1, 1);
  setCentralWidget(m_splitter);
  // Whatever brings the focus to a control of the page (Tab, a pane key, a click, a page's
  // own move) scrolls it into view.
  m_focusFollower = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now != nullptr && m_page && m_page != now && m_page->isAncestorOf(now))
      m_pageArea->ensureWidgetVisible(now);
  });

  const CManagerSettings& settings = m_app.Settings();
  m_toolBar->setVisible(settings.GetToolBarVisible() != 0);
  statusBar()->setVisible(settings.GetStatusBarVisible() != 0);
  GetCommand(kCmdToolBar)->setChecked(settings.GetToolBarVisible() != 0);
  GetCommand(kCmdStatusBar)->setChecked(settings.GetStatusBarVisible() != 0);
  SetAlwaysOnTop(settings.GetAlwaysOnTop() == 1);
  setWindowIcon(m_app.GetLargeIcon());
  SetSession(nullptr);
  UpdateCommandStates();
  // Every page and dialog opens web pages through the seam; a failure is said here.
  CTzShellSeams::SetOpenFailed([this](const std::string& url) {
    ShowPassingMessage(FormatText(tz::LoadString(orrery_strings::kNoBrowser), {url}));
  });
}

CMainFrame::~CMainFrame() {
  // The panes go after this body, and their focus with them.
  disconnect(m_focusFollower);
  if (m_lockReader) qApp->removeEventFilter(this);
  // The handler set in the constructor holds this frame and would dangle.
  CTzShellSeams::SetOpenFailed(nullptr);
  // A frame that was not shown by ShowInitially has no layout worth keeping, so the saved one is
  // left alone.
  if (m_created) SaveState();
  m_created = false;
}

// Creates a command's action and files it under its id; toolbars, RunCommand and
// UpdateCommandStates find it there. The string table supplies the tip texts. With no menu the
// action is added to the window itself, since a shortcut works only for an action that some widget
// holds.
QAction* CMainFrame::AddCommand(QMenu* menu, int32_t id, const QString& text, const QKeySequence& shortcut) {
  auto* action = new QAction(text, this);
  action->setData(id);
  const QString status = StatusText(id);
  if (!status.isEmpty()) action->setStatusTip(status);
  const QString name = ButtonName(id);
  if (!name.isEmpty()) action->setToolTip(name);
  const QStyle::StandardPixmap image = ButtonImage(id);
  if (image != QStyle::SP_CustomBase) action->setIcon(style()->standardIcon(image));
  if (!shortcut.isEmpty()) {
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
  }
  // triggered fires when the user activates the action but not on setChecked, so
  // UpdateCommandStates can set check marks without running commands.
  connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
  if (menu != nullptr) {
    menu->addAction(action);
  } else {
    addAction(action);
  }
  m_commands[id] = action;
  return action;
}

void CMainFrame::BuildMenus() {
  m_fileMenu = menuBar()->addMenu(tr("&File"));
  AddCommand(m_fileMenu, kCmdConnect, tr("&Connect..."), QKeySequence(Qt::CTRL | Qt::Key_N));
  AddCommand(m_fileMenu, kCmdDisconnect, tr("&Disconnect"), QKeySequence(Qt::CTRL | Qt::Key_D));
  m_fileMenu->addSeparator();
  m_exitAction = AddCommand(m_fileMenu, kCmdExit, tr("E&xit"));
  // Recent entries and states are brought up to date as the menu opens, as the list may have
  // changed since.
  connect(m_fileMenu, &QMenu::aboutToShow, this, [this] {
    RebuildRecentMenu();
    UpdateCommandStates();
  });

  QMenu* edit = menuBar()->addMenu(tr("&Edit"));
  AddCommand(edit, kCmdSelectAll, tr("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A));
  AddCommand(edit, kCmdInvertSelection, tr("&Invert Selection"), QKeySequence(Qt::CTRL | Qt::Key_I));
  edit->addSeparator();
  AddCommand(edit, kCmdEdit, tr("&Edit..."));
  AddCommand(edit, kCmdNew, tr("&New..."));
  AddCommand(edit, kCmdDelete, tr("&Delete"));
  connect(edit, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });

  QMenu* view = menuBar()->addMenu(tr("&View"));
  AddCommand(view, kCmdToolBar, tr("&Toolbar"))->setCheckable(true);
  AddCommand(view, kCmdStatusBar, tr("&Status Bar"))->setCheckable(true);
  AddCommand(view, kCmdAlwaysOnTop, tr("Al&ways on Top"))->setCheckable(true);
  view->addSeparator();
  QMenu* arrange = view->addMenu(tr("&Arrange Columns"));
  AddCommand(arrange, kCmdArrangeByName, tr("by &Name"));
  AddCommand(arrange, kCmdArrangeByUrl, tr("by &URL"));
  AddCommand(arrange, kCmdArrangeByNextRun, tr("by Ne&xt Run Time"));
  AddCommand(arrange, kCmdArrangeByLastRun, tr("b&y Last Run Time"));
  AddCommand(arrange, kCmdArrangeByStatus, tr("by &Status"));
  AddCommand(arrange, kCmdArrangeByDescription, tr("by &Description"));
  AddCommand(arrange, kCmdArrangeByCreation, tr("by C&reation Time"));
  AddCommand(arrange, kCmdArrangeByLastAccess, tr("by &Last Access Time"));
  arrange->addSeparator();
  AddCommand(arrange, kCmdAutoArrange, tr("&Auto Arrange"));
  view->addSeparator();
  AddCommand(view, kCmdOptions, tr("&Options..."));
  connect(view, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });

  QMenu* help = menuBar()->addMenu(tr("&Help"));
  AddCommand(help, kCmdHelpTopics, tr("&Help Topics"), QKeySequence(Qt::Key_F1));
  AddCommand(help, kCmdHelpOverview, tr("&Overview..."));
  AddCommand(help, kCmdHelpSelected, tr("Help with &Selected Item"), QKeySequence(Qt::SHIFT | Qt::Key_F1));
  help->addSeparator();
  AddCommand(help, kCmdCheckForUpdate, tr("&Check for Corvantile Update..."));
  help->addSeparator();
  AddCommand(help, kCmdAbout, tr("&About Corvantile..."));
  connect(help, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });

  // A menu is a step of the user's: what answered the step before goes.
  for (QMenu* menu : {m_fileMenu, edit, view, arrange, help})
    connect(menu, &QMenu::aboutToShow, this, [this] { statusBar()->showMessage(m_messageText); });

  // Accelerators without a menu entry.
  AddCommand(nullptr, kCmdContextMenu, QString(), QKeySequence(Qt::SHIFT | Qt::Key_F10));
  AddCommand(nullptr, kCmdNextPane, QString(), QKeySequence(Qt::CTRL | Qt::Key_F6));
  // Shift turns Ctrl+F6 round, as it turns Tab.
  AddCommand(nullptr, kCmdPreviousPane, QString(), QKeySequence(Qt::ALT | Qt::Key_F6))
      ->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_F6), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F6)});
  // Comes last, since it walks the commands registered so far.
  ApplyButtonsInMenu();
}

// The 0 entries stand for separators, here as in m_buttons and the saved state, so no command may
// use that id.
std::vector<int32_t> CMainFrame::FullToolBarButtons() {
  return {kCmdConnect,
          kCmdDisconnect,
          0,
          kCmdEdit,
          kCmdNew,
          kCmdDelete,
          0,
          kCmdExit,
          kCmdHelpTopics,
          kCmdHelpOverview,
          kCmdCheckForUpdate,
          0,
          kCmdHelpSelected,
          kCmdAbout};
}

std::vector<int32_t> CMainFrame::DefaultToolBarButtons() {
  std::vector<int32_t> buttons = FullToolBarButtons();
  std::erase(buttons, static_cast<int32_t>(kCmdExit));
  return buttons;
}

void CMainFrame::BuildToolBars() {
  m_fullToolBar = new QToolBar(this);
  m_fullToolBar->setObjectName(QStringLiteral("FullToolBar"));
  for (const int32_t id : FullToolBarButtons()) {
    if (id == 0) {
      m_fullToolBar->addSeparator();
    } else {
      m_fullToolBar->addAction(GetCommand(id));
    }
  }
  m_fullToolBar->hide();

  m_toolBar = new CTzToolBar(*this, QString::fromLatin1(kManagerName));
  m_toolBar->setIconSize(QSize(16, 16));
  m_toolBar->setMovable(true);
  addToolBar(Qt::TopToolBarArea, m_toolBar);
  // The signal also comes when the whole window is hidden or minimised. isHidden() tells whether
  // the bar itself was switched off, so the check mark does not change in those cases.
  connect(m_toolBar, &QToolBar::visibilityChanged, this, [this](bool) {
    if (QAction* toggle = GetCommand(kCmdToolBar)) toggle->setChecked(!m_toolBar->isHidden());
  });

  std::vector<int32_t> buttons = DefaultToolBarButtons();
  std::string saved;
  // The state is a run of 4-byte ids, lowest byte first; a length that is no multiple of 4 is
  // rejected and the defaults stay. The bytes 2C 01 00 00 give 44 + 256 = 300.
  if (m_app.Settings().GetToolBarState(&saved) && saved.size() % 4 == 0) {
    std::vector<int32_t> restored;
    for (size_t i = 0; i + 4 <= saved.size(); i += 4) {
      const auto* b = reinterpret_cast<const unsigned char*>(saved.data() + i);
      const auto id =
          static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
      // Ids without a registered command are dropped, as there is no action to put on the bar for
      // them.
      if (id == 0 || GetCommand(id) != nullptr) restored.push_back(id);
    }
    buttons = restored;
  }
  SetToolBarButtons(std::move(buttons));
}

void CMainFrame::SetToolBarButtons(std::vector<int32_t> buttons) {
  // About is always there: a state without it gets it back at the end.
  std::erase_if(buttons, [this](int32_t id) { return id != 0 && GetCommand(id) == nullptr; });
  if (std::find(buttons.begin(), buttons.end(), static_cast<int32_t>(kCmdAbout)) == buttons.end()) {
    buttons.push_back(kCmdAbout);
  }
  m_buttons = std::move(buttons);
  // clear() takes the actions off the bar without deleting them; they belong to the frame, and the
  // menus go on using them.
  m_toolBar->clear();
  for (const int32_t id : m_buttons) {
    if (id == 0) {
      m_toolBar->addSeparator();
    } else {
      m_toolBar->addAction(GetCommand(id));
    }
  }
  ApplyFlatToolBar();
}

void CMainFrame::CustomizeToolBar() {
  auto* dialog = new CToolBarCustomizeDlg(*this, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The dialog is the frame's child: its end never outlives the frame.
  connect(dialog, &QDialog::finished, this, [this] { SaveToolBarState(); });
  dialog->open();
}

// Writes the format that BuildToolBars reads: four bytes an id, lowest first, and a separator as
// four zero bytes. The id 300 becomes 2C 01 00 00.
void CMainFrame::SaveToolBarState() {
  std::string bytes;
  for (const int32_t id : m_buttons) {
    const auto value = static_cast<uint32_t>(id);
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFF);
  }
  m_app.Settings().SetToolBarState(bytes);
}

bool CMainFrame::GetFlatToolBarSetting() const {
  return m_app.Settings().GetFlatToolBar() == 1;
}

bool CMainFrame::CanDrawFlatToolBar() const {
  return m_app.Settings().GetFlatToolBarDefault() != 0;
}

void CMainFrame::ApplyFlatToolBar() {
  m_toolBar->SetFlat(GetFlatToolBarSetting());
}

void CMainFrame::OnToolBarCommand(int command) {
  if (command == CTzToolBar::kCmdCustomize) {
    CustomizeToolBar();
  } else if (command == CTzToolBar::kCmdFlat && CanDrawFlatToolBar()) {
    // The choice is stored as 1 or 0 and the bar is then drawn from the setting, so the two agree.
    // The command is ignored where flat bars cannot be drawn.
    m_app.Settings().SetFlatToolBar(GetFlatToolBarSetting() ? 0 : 1);
    ApplyFlatToolBar();
  }
}

void CMainFrame::ApplyButtonsInMenu() {
  const bool on = m_app.Settings().GetButtonsInMenu() != 0;
  for (const auto& [id, action] : m_commands) action->setIconVisibleInMenu(on);
}

QAction* CMainFrame::GetCommand(int32_t id) const {
  const auto it = m_commands.find(id);
  return it == m_commands.end() ? nullptr : it->second;
}

// Centres a default window. On a desktop up to 640 pixels wide it is 600 by 400, cut to the
// desktop's size. Above that it takes 2/3 of the height and 4/5 of the width, or 3/5 once right()
// reaches 1200. A 1024 by 768 desktop gives 819 by 512, with left 512 - 409 = 103, right 921, top
// 128 and bottom 639.
TzRect CMainFrame::DefaultWindowRect(const QRect& desktop) {
  int32_t width = 600;
  int32_t height = 400;
  if (desktop.width() > 640) {
    width = desktop.right() < 1200 ? desktop.width() * 4 / 5 : desktop.width() * 3 / 5;
    height = desktop.height() * 2 / 3;
  }
  width = std::min(width, desktop.width());
  height = std::min(height, desktop.height());
  TzRect rect;
  rect.left = desktop.width() / 2 - width / 2;
  rect.right = rect.left + width - 1;
  rect.top = desktop.height() / 2 - height / 2;
  rect.bottom = rect.top + height - 1;
  return rect;
}

void CMainFrame::ShowInitially() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  TzRect rect = DefaultWindowRect(screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768));
  m_app.Settings().LoadWindowPosition(&rect);
  // The geometry is set before showing, so that a window shown maximised has a normal size to
  // return to.
  setGeometry(rect.left, rect.top, std::max(1, rect.right - rect.left), std::max(1, rect.bottom - rect.top));
  if (m_app.Settings().GetShowMax() == 1) {
    showMaximized();
  } else {
    show();
  }
  // Once the layout has placed the splitter: it would share out a width given earlier anew.
  const int treeWidth = std::max(1, m_app.Settings().GetSplitterColumnWidth());
  // In a splitter 818 pixels wide with a handle of 5, a stored width of 200 leaves 613 for the
  // page; max keeps both parts at least 1 wide.
  m_splitter->setSizes({treeWidth, std::max(1, m_splitter->width() - treeWidth - m_splitter->handleWidth())});
  // From here on SavePosition and the destructor may write. Move and resize events during the
  // set-up would otherwise have overwritten the stored position.
  m_created = true;
}

void CMainFrame::ComeForward() {
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
  // A modal dialog blocks input to the frame, so it is raised last and does not stay hidden behind
  // it.
  if (QWidget* dialog = QApplication::activeModalWidget(); dialog != nullptr && dialog != this) {
    dialog->raise();
    dialog->activateWindow();
  }
}

// Replaces the page in the right pane by the one for this type and node. The new page is created
// first, the old one is then detached and its deletion deferred, and the new one gets its first
// update when it is in place.
void CMainFrame::SwitchPageView(int32_t type, CTzMachineItem* node) {
  statusBar()->showMessage(m_messageText);
  // Holds the node while the page is constructed and is null again afterwards.
  m_currentNode = node;
  CTzOrreryView* page = CreatePage(type, node);
  m_currentNode = nullptr;
  page->SetLeavePaneHandler([this](bool forward) { ActivatePane(0, forward); });
  const QPointer<CTzOrreryView> old = m_page;
  if (old) {
    old->Detach();
    // setWidget deletes the widget it replaces, so the old page is taken out first.
    m_pageArea->takeWidget();
    // A page may be replaced from its own handler (a button that asks for another page):
    // it goes once that handler has returned.
    old->hide();
    // takeWidget leaves the page without a parent; with the frame as parent it is still deleted if
    // the frame goes first.
    old->setParent(this);
    old->deleteLater();
  }
  m_pageArea->setWidget(page);
  m_page = page;
  FollowSelection(page);
  // The page asks for its values once it is in place; it may be gone again by then.
  const QPointer<CTzOrreryView> shown(page);
  page->OnInitialUpdate();
  // If the page did not survive its own update, title and command states are no longer this call's
  // to set.
  if (!shown) return;
  if (node == nullptr && type == 0) {
    m_app.Document().SetTitle(std::string());
    OnUpdateFrameTitle();
  }
  UpdateCommandStates();
}

// Does not return null: without a node, or for a type not listed, a plain CTzOrreryView is made,
// so SwitchPageView can use the result unchecked.
CTzOrreryView* CMainFrame::CreatePage(int32_t type, CTzMachineItem* node) {
  CTzOrreryDoc& document = m_app.Document();
  if (node != nullptr) {
    switch (type) {
      case kNodeTzmonitor:
        return new CMonitorView(document, node);
      case kNodeTzblock:
        return new CBlockView(document, node);
      case kNodeTzfilter:
        return new CFiltersView(document, node);
      case kNodeSiteFilterSettings:
        return new CFilterSitesListView(document, node);
      case kNodeRequests:
        return new CRequestsListView(document, node);
      case kNodeRequesters:
        return new CActiveClientsListView(document, node);
      case kNodeAdDatabase:
        return new CAdDatabaseView(document, node);
      case kNodeAdSites:
        return new CAdSitesListView(document, node);
      case kNodeTzschedule:
        return new CSchedulerListView(document, node);
      case kNodeSiteList:
        // The three site lists share the type; their nodes' classes tell them apart.
        if (dynamic_cast<CTzApprovedSites*>(node) != nullptr)
          return new CApprovedSitesListView(document, node);
        if (dynamic_cast<CTzDontCacheSites*>(node) != nullptr)
          return new CDontCacheSitesListView(document, node);
        // Whatever is neither approved nor don't-cache is taken as the banned list, so a further
        // class with this type needs its test above.
        return new CBannedSitesListView(document, node);
      // The engine's settings pages.
      case kNodeTzadmin:
        return new CConfigOptionsView(document, node);
      case kNodeCascadedProxy:
        return new CProxyOptionsView(document, node);
      case kNodeDialer:
        return new CDodOptionsView(document, node);
      case kNodeLogin:
        return new CLoginView(document, node);
      case kNodePerformance:
        return new CPerformanceView(document, node);
      case kNodeTzstore:
        return new CCacheView(document, node);
      case kNodeTzfetch:
        return new CPrefetchOptionsView(document, node);
      case kNodeIpRanges:
        return new CIPMasksView(document, node);
      case kNodeSievemark:
        return new CSievemarkView(document, node);
      default:
        break;
    }
  }
  // The nodes whose pages are not built yet show the placeholder.
  return new CTzOrreryView(document, node);
}

// Gives the program's part of the caption: the frame title without an engine or for one on this
// computer, the application name otherwise. An engine is local if its name is "localhost", the
// loopback address or the machine's own name or address, whatever the letter case.
std::string CMainFrame::TitlePart(const CTzOrreryApp& app, const std::string* engineName) {
  const std::string local = tz::LoadString(orrery_strings::kFrameTitle);
  if (engineName == nullptr) return local;
  const std::string& name = *engineName;
  if (SameNameNoCase(name, "localhost") || SameNameNoCase(name, "127.0.0.1") ||
      SameNameNoCase(name, app.GetLocalHostName()) || SameNameNoCase(name, app.GetLocalAddress())) {
    return local;
  }
  return tz::LoadString(orrery_strings::kAppName);
}

// A null session means none. The title part is worked out here and kept, so that
// OnUpdateFrameTitle, which also runs on resizing, need not compare host names again.
void CMainFrame::SetSession(CTzMachine* session) {
  m_session = session;
  const std::string name = session != nullptr ? session->GetServerName() : std::string();
  m_titlePart = TitlePart(m_app, session != nullptr ? &name : nullptr);
  OnUpdateFrameTitle();
  UpdateCommandStates();
}

void CMainFrame::OnUpdateFrameTitle() {
  const std::string& document = m_app.Document().GetTitle();
  const std::string caption = m_app.Settings().GetShowServerNameFirst() == 1 ? document + " - " + m_titlePart
                                                                             : m_titlePart + " - " + document;
  setWindowTitle(QString::fromStdString(caption));
}

// Sets the enabled and checked states from tree, page and settings. GetCommand's result is used
// unchecked below, so BuildMenus must have registered these ids.
void CMainFrame::UpdateCommandStates() {
  const bool connected = m_tree != nullptr && m_tree->IsConnected();
  const CTzMachineItem* node = m_tree != nullptr ? m_tree->GetSelectedNode() : nullptr;
  const CTzOrreryView* page = m_page;
  for (const auto& [id, action] : m_commands) {
    if (IsListCommand(id)) {
      bool checked = false;
      const bool enabled = page != nullptr && page->IsListPage() && page->GetListCommandState(id, &checked);
      action->setEnabled(enabled);
      // An entry is checkable just while it is checked; otherwise it looks like a plain command.
      action->setCheckable(checked);
      action->setChecked(checked);
    }
  }
  GetCommand(kCmdDisconnect)->setEnabled(connected);
  GetCommand(kCmdNew)->setEnabled(node != nullptr && node->CanCreateNew());
  // The page says whether its selection takes them.
  GetCommand(kCmdEdit)->setEnabled(page != nullptr && page->IsCommandEnabled(kCmdEdit));
  GetCommand(kCmdDelete)->setEnabled(page != nullptr && page->IsCommandEnabled(kCmdDelete));
  GetCommand(kCmdHelpSelected)->setEnabled(connected);
  GetCommand(kCmdOptions)->setEnabled(m_tree == nullptr || !m_tree->IsPopulating());
  GetCommand(kCmdAlwaysOnTop)->setChecked(m_app.Settings().GetAlwaysOnTop() == 1);
}

void CMainFrame::FollowSelection(CTzOrreryView* page) {
  auto* list = dynamic_cast<CItemListView*>(page);
  // A page that is no item list has no rows to follow. The connections below hang on the list's
  // own models, so they end with the page.
  if (list == nullptr) return;
  // Rows selected, deselected or removed by the engine's notices change what Edit and
  // Delete apply to; the states follow once the change is done.
  QTreeWidget* control = list->GetList();
  connect(control->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { ScheduleCommandStates(); });
  connect(control->model(), &QAbstractItemModel::rowsRemoved, this, [this] { ScheduleCommandStates(); });
}

void CMainFrame::ScheduleCommandStates() {
  UpdateLater(&CMainFrame::m_commandStatesPending, &CMainFrame::UpdateCommandStates);
}

// Runs the update once after the events now in hand, however often it is asked for in between:
// fifty removed rows post one queued call, and the other forty-nine find the flag set. Command
// states and lock panes share this code, with a flag of their own.
void CMainFrame::UpdateLater(bool CMainFrame::*pending, void (CMainFrame::*update)()) {
  if (this->*pending) return;
  this->*pending = true;
  const QPointer<CMainFrame> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, pending, update] {
        if (!self) return;
        // Cleared before the update runs, so a change that the update itself causes is queued
        // again and not lost.
        self.data()->*pending = false;
        (self.data()->*update)();
      },
      Qt::QueuedConnection);
}

// Common entry for menu, toolbar, shortcut and recent-list commands. Disabled commands are refused
// here too; a recent entry is not in m_commands, so GetCommand gives null and it passes.
void CMainFrame::RunCommand(int32_t id) {
  if (QAction* action = GetCommand(id); action != nullptr && !action->isEnabled()) return;
  // A recent command is the first id plus the slot, so kFirstCommand + 2 stands for slot 2, the
  // third entry.
  if (id >= CServerMruList::kFirstCommand && id <= CServerMruList::kLastCommand) {
    OnRecentCommand(id - CServerMruList::kFirstCommand);
    return;
  }
  if (IsListCommand(id)) {
    if (m_page && m_page->IsListPage()) m_page->OnListCommand(id);
    return;
  }
  switch (id) {
    case kCmdConnect:
      m_app.Document().UpdateAllViews(nullptr, kHintConnect);
      break;
    case kCmdDisconnect:
      m_app.Document().UpdateAllViews(nullptr, kHintDisconnect);
      break;
    case kCmdNew:
    case kCmdEdit:
    case kCmdDelete:
      m_tree->PostCommandToPage(id);
      break;
    case kCmdOptions:
      RunOptions();
      break;
    case kCmdAlwaysOnTop:
      m_app.Settings().SetAlwaysOnTop(m_app.Settings().GetAlwaysOnTop() == 1 ? 0 : 1);
      SetAlwaysOnTop(m_app.Settings().GetAlwaysOnTop() == 1);
      break;
    case kCmdCheckForUpdate:
      CheckForUpdate();
      break;
    case kCmdAbout:
      RunAbout();
      break;
    case kCmdExit:
      close();
      break;
    case kCmdHelpTopics:
    case kCmdHelpOverview:
      m_app.WinHelp(0);
      break;
    case kCmdHelpSelected:
      m_app.WinHelp(m_page ? m_page->GetHelpId() : 0);
      break;
    case kCmdContextMenu:
      // The keyboard's menu goes where the focus is: to the list page if it holds the focus,
      // otherwise to the tree's selected item.
      if (m_page && m_page->IsListPage() && m_page->isAncestorOf(QApplication::focusWidget())) {
        m_tree->PostCommandToPage(id);
      } else {
        m_tree->ShowSelectedContextMenu();
      }
      break;
    case kCmdNextPane:
    case kCmdPreviousPane:
      // A form page steps through its own controls before the other pane takes the focus.
      if (auto* form = dynamic_cast<CTzFormView*>(m_page.data());
          form != nullptr && form->isAncestorOf(QApplication::focusWidget())) {
        form->OnCommand(id);
      } else {
        FocusOtherPane(id == kCmdNextPane);
      }
      break;
    case kCmdToolBar:
      // A checkable action flips its own mark when triggered. Setting the mark from the bar
      // afterwards makes it agree with what is shown.
      m_toolBar->setVisible(m_toolBar->isHidden());
      GetCommand(kCmdToolBar)->setChecked(!m_toolBar->isHidden());
      break;
    case kCmdStatusBar:
      statusBar()->setVisible(statusBar()->isHidden());
      GetCommand(kCmdStatusBar)->setChecked(!statusBar()->isHidden());
      break;
    default:
      break;
  }
  UpdateCommandStates();
}

// Goes to the page if the tree has the focus and to the tree otherwise, so a focus outside both
// lands in the tree.
void CMainFrame::FocusOtherPane(bool forward) {
  ActivatePane(m_tree->hasFocus() ? 1 : 0, forward);
}

void CMainFrame::ActivatePane(int column, bool forward) {
  const Qt::FocusReason reason = forward ? Qt::TabFocusReason : Qt::BacktabFocusReason;
  if (column == 0 || !m_page) {
    m_tree->setFocus(reason);
  } else {
    m_page->EnterPane(forward);
  }
}

void CMainFrame::SetAlwaysOnTop(bool on) {
  // Changing a window flag hides a visible window, so it is shown again; one not yet shown, as
  // during construction, stays hidden.
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, on);
  if (visible) show();
}

void CMainFrame::RunOptions() {
  CManagerSettings& settings = m_app.Settings();
  // The old values are taken before the dialog can change the settings. The lambda holds copies,
  // because open() returns at once and the lambda runs after this function has ended.
  const int32_t list = settings.GetListStyle();
  const int32_t tooltips = settings.GetTooltips();
  const int32_t flat = settings.GetFlatToolBar();
  auto* dialog = new COptionsDlg(m_app, *this, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::finished, this, [this, list, tooltips, flat](int result) {
    if (m_app.IsQuitting() || result != QDialog::Accepted) return;
    OnOptionsAccepted(list, tooltips, flat);
  });
  dialog->open();
}

void CMainFrame::OnOptionsAccepted(int32_t list, int32_t tooltips, int32_t flat) {
  CManagerSettings& settings = m_app.Settings();
  // Views are told just about values that differ from those before the dialog; a value changed and
  // changed back causes no update.
  if (settings.GetListStyle() != list) m_app.Document().UpdateAllViews(nullptr, kHintListStyleChanged);
  if (settings.GetTooltips() != tooltips) {
    m_app.SetTooltipsFlag(settings.GetTooltips() != 0);
    m_app.Document().UpdateAllViews(nullptr, kHintTooltipsChanged);
  }
  if (settings.GetFlatToolBar() != flat) ApplyFlatToolBar();
  // The caption follows "ShowServerNameFirst" whether or not it changed.
  OnUpdateFrameTitle();
  ApplyButtonsInMenu();
}

void CMainFrame::RunAbout() {
  auto* dialog = new CManagerAboutDlg(m_app, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

// When connected, the check carries the engine's version and the time of its ad database,
// otherwise the manager's version and no date. The address is escaped as a whole, so a version
// text "5 b" goes out as "5%20b".
std::string CMainFrame::BuildUpdateCheckAddress() const {
  const std::string host = m_app.Settings().Store().GetSettingString("Settings", "UpdateCheckServer",
                                                                     CManagerSettings::kDefaultUpdateServer);
  const bool connected = m_tree->IsConnected() && m_tree->GetSession() != nullptr;
  std::string address = "http://" + host + "/updatecheck.cfm?version=";
  address += connected ? m_tree->GetSession()->GetEngineVersion() : m_app.GetVersionText();
  if (connected) address += "&adsdate=" + std::to_string(m_tree->GetSession()->GetAdDatabaseTime());
  return EscapeAddress(address);
}

void CMainFrame::CheckForUpdate() {
  CTzShellSeams::OpenUrl(BuildUpdateCheckAddress());
}

void CMainFrame::RebuildRecentMenu() {
  for (QAction* action : m_recentActions) {
    m_fileMenu->removeAction(action);
    // This can run from the triggered signal of one of these very actions, through RunCommand and
    // OnRecentCommand, so they are deleted later and not at once.
    action->deleteLater();
  }
  m_recentActions.clear();
  const CServerMruList* list = m_app.GetMruList();
  bool any = false;
  if (list != nullptr) {
    for (int32_t i = 0; i < list->GetSize(); ++i) any = any || !list->GetAt(static_cast<size_t>(i)).empty();
  }
  if (!any) {
    if (m_recentSeparator != nullptr) m_recentSeparator->setVisible(false);
    return;
  }
  // Made once and then hidden or shown. Entries are inserted before it, so they keep the list's
  // order and stand between the commands above and Exit.
  if (m_recentSeparator == nullptr) m_recentSeparator = m_fileMenu->insertSeparator(m_exitAction);
  m_recentSeparator->setVisible(true);
  for (int32_t i = 0; i < list->GetSize(); ++i) {
    const auto index = static_cast<size_t>(i);
    // Empty slots are skipped but still count, so number and command match the slot: slots "a", ""
    // and "c" give entries 1 for "a" and 3 for "c".
    if (list->GetAt(index).empty()) continue;
    const QString text =
        QStringLiteral("&%1 %2").arg(i + 1).arg(QString::fromStdString(list->GetDisplayName(index)));
    auto* action = new QAction(text, this);
    action->setStatusTip(QString::fromStdString(tz::LoadString(orrery_strings::kMruEntryPrompt)));
    const int32_t command = CServerMruList::kFirstCommand + i;
    action->setData(command);
    connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    m_fileMenu->insertAction(m_recentSeparator, action);
    m_recentActions.push_back(action);
  }
}

// Connects to the slot's engine and takes the entry out of the list, which is written at once and
// shown anew in the menu. The range and blank tests cover a command that no longer matches a
// filled slot.
void CMainFrame::OnRecentCommand(int32_t index) {
  CServerMruList* list = m_app.GetMruList();
  if (list == nullptr || index < 0 || index >= list->GetSize()) return;
  const std::string name = list->GetAt(static_cast<size_t>(index));
  if (name.empty()) return;
  m_tree->ConnectTo(name);
  list->Remove(static_cast<size_t>(index));
  list->WriteList();
  RebuildRecentMenu();
}

void CMainFrame::UpdateLockPanes() {
  if (!m_lockReader || m_lockPanes.size() != 3) return;
  const std::optional<CKeyboardLocks::State> state = m_lockReader();
  // The order is that in which the constructor made the panes. A failed read leaves all three
  // blank.
  const bool on[3] = {state && state->caps, state && state->num, state && state->scroll};
  static const char* const kTexts[3] = {"CAP", "NUM", "SCRL"};
  for (size_t i = 0; i < 3; ++i) m_lockPanes[i]->setText(on[i] ? QString::fromLatin1(kTexts[i]) : QString());
}

// Installed on the application, so it sees events for other objects too and must hand them on, not
// swallow them. One key press can pass here several times on its way through the widgets;
// UpdateLater makes one update of that.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ApplicationActivate:
      // Once the key has been handled: the window system has switched the lock by then.
      UpdateLater(&CMainFrame::m_lockPanesPending, &CMainFrame::UpdateLockPanes);
      break;
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

bool CMainFrame::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    // A menu entry or a button under the pointer says what it does; once the pointer has left
    // it (or its menu has closed, which sends an empty tip), the line says again what the
    // program is doing.
    const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
    statusBar()->showMessage(tip.isEmpty() ? m_messageText : tip);
    return true;
  }
  return QMainWindow::event(event);
}

// Keeps the text as the standing message, to which the line returns after a tip or when a menu
// opens. ShowPassingMessage shows its text without keeping it, so that text goes with the next of
// these.
void CMainFrame::SetMessageText(const std::string& text) {
  m_messageText = QString::fromStdString(text);
  statusBar()->showMessage(m_messageText);
}

void CMainFrame::ShowPassingMessage(const std::string& text) {
  statusBar()->showMessage(QString::fromStdString(text));
}

std::string CMainFrame::GetMessageText() const {
  return statusBar()->currentMessage().toStdString();
}

void CMainFrame::SaveState() {
  CManagerSettings& settings = m_app.Settings();
  settings.SetShowMax(isMaximized() ? 1 : 0);
  // isHidden() and not isVisible(): once the window itself is hidden, its bars are not visible
  // although they are switched on.
  settings.SetToolBarVisible(m_toolBar->isHidden() ? 0 : 1);
  settings.SetStatusBarVisible(statusBar()->isHidden() ? 0 : 1);
  const QList<int> sizes = m_splitter->sizes();
  if (!sizes.isEmpty()) settings.SetSplitterColumnWidth(sizes.front());
  m_tree->SaveState();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  CTzOrreryDoc& document = m_app.Document();
  const bool mayClose = document.CanClose();
  // A refusal holds for one attempt: the permission is restored whatever the answer was, so this
  // refusal does not block the next try.
  document.SetMayClose(true);
  if (!mayClose) {
    event->ignore();
    return;
  }
  event->accept();
  m_app.Quit();
}

void CMainFrame::SavePosition() {
  // Skips events before ShowInitially is done and the minimised, maximised and full-screen states,
  // so the stored rectangle remains that of the normal window.
  if (!m_created || isMinimized() || isMaximized() || isFullScreen()) return;
  const QRect rect = geometry();
  // Right and bottom are stored as left plus width and top plus height, and ShowInitially
  // subtracts them again: x 100 and width 800 are stored as 100 and 900 and give 800.
  m_app.Settings().SaveWindowPosition(
      TzRect{rect.x(), rect.y(), rect.x() + rect.width(), rect.y() + rect.height()});
}

void CMainFrame::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  SavePosition();
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  SavePosition();
  OnUpdateFrameTitle();
}
