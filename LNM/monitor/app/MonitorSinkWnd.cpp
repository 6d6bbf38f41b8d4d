/*
 * Turns timer ticks and tray clicks into work for the application. Each tick looks for the stop
 * mutex and otherwise has the application check its engine link. A context click asks the
 * extension clients for their rows, waits until they settle or time runs out, then builds and
 * shows the menu, and the chosen row's number reaches OnCommand through the event loop. Building
 * the menu also records the tool paths and client serials that OnCommand later reads, so a row's
 * number has meaning only against the menu built last. m_dialogOpen, shared by these paths, keeps
 * a second window or menu from opening over an open dialog.
 */
#include "LNM/monitor/app/MonitorSinkWnd.h"

#include <sys/stat.h>

#include <QAction>
#include <QDialog>
#include <QFont>
#include <QMenu>
#include <QProcess>
#include <QStringList>
#include <filesystem>

#include "LNM/monitor/app/LnmMonitorApp.h"
#include "LNM/monitor/app/MonitorResources.h"
#include "LNM/monitor/link/EngineLink.h"
#include "LNM/monitor/settings/IniFile.h"
#include "LNM/monitor/settings/LnmMonitorStrings.h"
#include "LNM/monitor/settings/MonitorProfile.h"
#include "LNM/monitor/trayext/TrayExtListenSocket.h"
#include "LNM/shared/MonitorCodes.h"
#include "platform/core/StringTable.h"
#include "platform/named/NamedMutex.h"
#include "platform/registry/Registry.h"

namespace {

constexpr char kFtpAppPathKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\FtpOrrery.exe";
constexpr char kIcsComponentKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Setup\\OptionalComponents\\ICS";
constexpr char kWizardFile[] = "Hubsetter";
constexpr char kWizardIni[] = "Hubsetter.INI";
constexpr char kIcsSetupFile[] = "ICSSETUP";
constexpr size_t kMaxFtpPathBytes = 2048;

// stat follows symbolic links, so a link to a regular file counts; a folder, a missing path or one
// that cannot be examined does not.
bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FolderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

// The arguments go over as a list with no shell between, so a space inside one does not split it.
// The program runs on after the monitor ends.
bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                   const std::string& workingFolder) {
  QStringList arguments;
  for (const std::string& arg : args) arguments << QString::fromStdString(arg);
  return QProcess::startDetached(QString::fromStdString(program), arguments,
                                 QString::fromStdString(workingFolder));
}

// exec runs an event loop of its own until the menu closes, so ticks, client notices and even
// another context click can arrive before it returns.
QAction* ExecMenu(QMenu& menu, QPoint at) {
  return menu.exec(at);
}

}  // namespace

CMonitorSinkWnd::CMonitorSinkWnd(CLnmMonitorApp& app, std::unique_ptr<tz::WindowMarker> marker)
    : m_app(app), m_marker(std::move(marker)), m_menuRunner(ExecMenu), m_starter(StartDetached) {
  setWindowTitle(QStringLiteral("LNM Monitor Sink"));
  setAttribute(Qt::WA_DontShowOnScreen);
  m_timer.setInterval(kTickMs);
  QObject::connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
  m_timer.start();
  // One timeout per wait; a later start() begins the full wait again.
  m_menuWait.setSingleShot(true);
  QObject::connect(&m_menuWait, &QTimer::timeout, this, [this] { FinishTrayMenu(); });
}

CMonitorSinkWnd::~CMonitorSinkWnd() {
  m_timer.stop();
  m_menuWait.stop();
  // The notice is withdrawn here because the server belongs to the application and can outlast
  // this window.
  if (CTrayExtListenSocket* server = m_app.ExtensionServer()) server->SetItemsNotice(nullptr);
  // A menu loop may still run further out: the menu goes from the event loop.
  if (m_heldMenu) {
    // Without this the QWidget destructor would delete the menu as a child at once, possibly under
    // its own running loop.
    m_heldMenu->setParent(nullptr);
    m_heldMenu->deleteLater();
  }
}

void CMonitorSinkWnd::OnTimer() {
  // CheckEngineLink can run a message loop in which the timer fires again; the flag turns that
  // inner tick away.
  if (m_tickRunning) return;
  m_tickRunning = true;
  if (tz::NamedMutex::Exists(CLnmMonitorApp::kStopMutex)) {
    // A hive that cannot be written must not keep the monitor running.
    tz::Registry::DeleteValue(tz::RegRoot::kLocalMachine, CLnmMonitorApp::kRunKey, CLnmMonitorApp::kRunValue);
    // Stopped before Quit, so an event loop that still runs during the shutdown brings no second
    // Quit from here.
    m_timer.stop();
    m_app.Quit();
  } else {
    m_app.CheckEngineLink();
  }
  m_tickRunning = false;
}

void CMonitorSinkWnd::OnTrayNotify(ITrayIcon::Click click, QPoint at) {
  switch (click) {
    case ITrayIcon::Click::kDoubleLeft:
      // A double click during a dialog is dropped, not kept for later as PostCommand does.
      if (m_dialogOpen) return;
      // BuildTrayMenu uses the same test to pick its default row, so a double click and the bold
      // row open the same window.
      if (CMonitorProfile::GetInt("Setup", "PropsByDefault", 0) == 1 && m_app.SheetAllowed()) {
        OnCommand(kProperties);
      } else {
        OnCommand(kStatus);
      }
      return;
    case ITrayIcon::Click::kContext:
      // This desktop gives one click, no press and release: ask, then build and show once
      // the rows are in.
      RequestTrayMenu(at);
      return;
    case ITrayIcon::Click::kOther:
      return;
  }
}

void CMonitorSinkWnd::RequestTrayMenu(QPoint at) {
  m_menuAt = at;
  m_menuClients.clear();
  CTrayExtListenSocket* server = m_app.ExtensionServer();
  if (server) {
    server->RequestItems();
    // This list fixes which clients the menu covers and in what order; one that connects during
    // the wait is left for the next menu.
    m_menuClients = server->GetClients();
  }
  // With nobody to wait for, the menu is built and shown within this call, and FinishTrayMenu also
  // ends a wait left by an earlier click.
  if (m_menuClients.empty()) {
    FinishTrayMenu();
    return;
  }
  m_menuPending = true;
  server->SetItemsNotice([self = QPointer<CMonitorSinkWnd>(this)] {
    if (self) self->OnItemsNotice();
  });
  m_menuWait.start(m_itemsWaitMs);
}

void CMonitorSinkWnd::OnItemsNotice() {
  // The check is queued, not run inside the server's notice. Three notices may queue three checks;
  // if the first one finishes the menu, the other two find m_menuPending false and return.
  if (m_menuPending) QTimer::singleShot(0, this, [this] { CheckTrayMenu(); });
}

void CMonitorSinkWnd::CheckTrayMenu() {
  if (!m_menuPending) return;
  CTrayExtListenSocket* server = m_app.ExtensionServer();
  if (server) {
    for (const auto& client : m_menuClients) {
      // One unsettled client is enough to go on waiting; its own notice or the m_menuWait timeout
      // brings the next look.
      if (!server->ItemsSettled(client.first)) return;
    }
  }
  FinishTrayMenu();
}

// Reached from the last answer, from the timeout or straight from the click. Clearing the flag
// first makes checks still in the queue harmless.
void CMonitorSinkWnd::FinishTrayMenu() {
  m_menuPending = false;
  m_menuWait.stop();
  // The menu is built even while a dialog is open, which replaces the held one; only showing it is
  // held back.
  if (BuildTrayMenu() && !m_dialogOpen) ShowPopupMenu(m_menuAt);
}

QMenu* CMonitorSinkWnd::BuildTrayMenu() {
  namespace ms = monitor_strings;
  CTrayExtListenSocket* server = m_app.ExtensionServer();

  const int32_t status = m_app.Status();
  uint32_t connectFlags = 0;
  uint32_t disconnectFlags = 0;
  // The order decides when several bits are set: unavailable greys both rows whatever else is on,
  // and dialing or online greys Connect before offline is looked at. With none of these bits both
  // rows stay usable.
  if (status & link_status::kUnavailable) {
    connectFlags = disconnectFlags = kGreyed;
  } else if (status & (link_status::kDialing | link_status::kOnline)) {
    connectFlags = kGreyed;
  } else if (status & link_status::kOffline) {
    disconnectFlags = kGreyed;
  }

  CMenuItemList list;
  const bool sheet = m_app.SheetAllowed();
  if (CMonitorProfile::GetInt("Setup", "PropsByDefault", 0) == 1 && sheet) {
    list.AddItem(CMenuItemDesc(kProperties, ms::kPropertiesItem, CMenuItemDesc::kDefaultItemFlag));
    list.AddItem(CMenuItemDesc(kStatus, ms::kStatusItem, 0));
  } else {
    list.AddItem(CMenuItemDesc(kStatus, ms::kStatusItem, CMenuItemDesc::kDefaultItemFlag));
    if (sheet) list.AddItem(CMenuItemDesc(kProperties, ms::kPropertiesItem, 0));
  }
  list.AddItem(CMenuItemDesc(kAbout, ms::kAboutItem, 0));
  // The pair is left out only when the status is online without kOwnConnection.
  if ((status & link_status::kOnline) == 0 || (status & link_status::kOwnConnection) != 0) {
    list.AddItem(CMenuItemDesc(CMenuItemDesc::kSeparator, 0u, 0));
    list.AddItem(CMenuItemDesc(kConnect, ms::kConnectItem, connectFlags));
    list.AddItem(CMenuItemDesc(kDisconnect, ms::kDisconnectItem, disconnectFlags));
  }

  // The old menu may still be inside its exec, so it is detached and deleted later from the event
  // loop.
  if (m_heldMenu) {
    m_heldMenu->setParent(nullptr);
    m_heldMenu->deleteLater();
  }
  m_menuWindows.clear();
  auto* menu = new QMenu(this);
  m_heldMenu = menu;
  std::vector<QMenu*> submenus;
  if (server) {
    const std::vector<std::pair<uint64_t, std::string>> clients = m_menuClients;
    if (!clients.empty()) {
      list.AddItem(CMenuItemDesc(CMenuItemDesc::kSeparator, 0u, 0));
      AddToolItems(list, false);
      for (size_t i = 0; i < clients.size(); ++i) {
        // Recorded before the skip below, so that index i always matches the command window i. If
        // client 0 is skipped, client 1 still gets base 1124 + 30 * 1 = 1154 and m_menuWindows[1],
        // though its submenu has index 0.
        m_menuWindows.push_back(clients[i].first);
        // A client that went, or whose rows did not all come in time, has no submenu.
        const CTrayExtClientSocket* client = server->FindClient(clients[i].first);
        if (!client || !client->ItemsComplete()) continue;
        QMenu* submenu = BuildPopupMenu(
            client->Items(), kFirstExtensionItem + kExtensionWindow * static_cast<int32_t>(i), menu);
        // The client's name as it stands: an '&' in it is no mnemonic.
        submenu->setTitle(
            QString::fromStdString(clients[i].second).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // For a popup item the id is an index into submenus, not a command, and the title shown is
        // the one set on the submenu.
        list.AddItem(CMenuItemDesc(static_cast<int32_t>(submenus.size()), clients[i].second, kPopup));
        submenus.push_back(submenu);
      }
      // These answers serve a later menu: the submenus above already hold their own actions and do
      // not change.
      server->RequestItems();
    } else {
      AddToolItems(list, true);
    }
  }
  if (m_app.IsEngineLocal()) {
    const bool unavailable = (status & link_status::kUnavailable) != 0;
    list.AddItem(CMenuItemDesc(CMenuItemDesc::kSeparator, 0u, 0));
    list.AddItem(CMenuItemDesc(kStartServer, ms::kStartServerItem, unavailable ? 0 : kGreyed));
    list.AddItem(CMenuItemDesc(kStopServer, ms::kStopServerItem, unavailable ? kGreyed : 0));
  }
  list.AddItem(CMenuItemDesc(CMenuItemDesc::kSeparator, 0u, 0));
  list.AddItem(CMenuItemDesc(kClose, ms::kCloseItem, 0));

  // Base 0 leaves the window's own rows with their Command values.
  FillMenu(*menu, list, 0, submenus);
  return menu;
}

// With separatorFirst the separator is added just ahead of the first tool found, so a machine with
// no tools does not get an empty section. Otherwise the caller has already added one.
void CMonitorSinkWnd::AddToolItems(CMenuItemList& list, bool separatorFirst) {
  const std::string folder = m_app.ProgramFolder();
  m_toolsFolder = folder;
  bool separate = separatorFirst;
  const auto add = [&](int32_t command, std::string text) {
    if (separate) {
      list.AddItem(CMenuItemDesc(CMenuItemDesc::kSeparator, 0u, 0));
      separate = false;
    }
    list.AddItem(CMenuItemDesc(command, std::move(text), 0));
  };

  // Each path is emptied before its tool is looked for, so one that has gone since the last menu
  // leaves nothing for Start to run.
  m_wizardPath.clear();
  const std::string wizard = folder + "/" + kWizardFile;
  if (IsFile(wizard)) {
    m_wizardPath = wizard;
    CIniFile ini;
    std::string text = tz::LoadString(monitor_strings::kWizardItem);
    if (ini.Load(folder + "/" + kWizardIni)) {
      const std::string title = ini.Get("Custom", "Title");
      // A title of "Home" in the INI gives the row "Home..."; without the file or the title the
      // string table's text stays.
      if (!title.empty()) text = title + "...";
    }
    add(kWizard, text);
  }

  m_ftpPath.clear();
  std::string ftp;
  // Only a value that begins with '/' and has at most 2048 bytes makes a row; one that begins with
  // a drive letter is passed over.
  if (tz::Registry::GetString(tz::RegRoot::kLocalMachine, kFtpAppPathKey, "", &ftp) && !ftp.empty() &&
      ftp.size() <= kMaxFtpPathBytes && ftp[0] == '/') {
    m_ftpPath = ftp;
    add(kFtp, tz::LoadString(monitor_strings::kFtpItem));
  }

  m_icsSetupPath.clear();
  std::string installed;
  if (tz::Registry::GetString(tz::RegRoot::kLocalMachine, kIcsComponentKey, "Installed", &installed) &&
      CLnmMonitorApp::WireNumber(installed) != 0) {
    const std::string setup = folder + "/" + kIcsSetupFile;
    // The path is kept whether or not the file is there; the file decides only about the row.
    m_icsSetupPath = setup;
    if (IsFile(setup)) add(kIcsSetup, tz::LoadString(monitor_strings::kIcsItem));
  }
}

QMenu* CMonitorSinkWnd::BuildPopupMenu(const CMenuItemList& list, int32_t base, QWidget* parent) {
  auto* menu = new QMenu(parent);
  // No submenus are passed, so a popup item in a client's own list is left out.
  FillMenu(*menu, list, base, {});
  return menu;
}

void CMonitorSinkWnd::FillMenu(QMenu& target, const CMenuItemList& list, int32_t base,
                               const std::vector<QMenu*>& submenus) {
  QMenu* menu = &target;
  for (size_t i = 0; i < list.GetCount(); ++i) {
    const CMenuItemDesc& item = list.GetAt(i);
    const uint32_t flags = item.GetFlags();
    if ((flags & kPopup) != 0) {
      // A negative id becomes a huge index here and fails the range test just like one past the
      // end.
      const auto index = static_cast<size_t>(item.GetCommandId());
      if (index < submenus.size()) menu->addMenu(submenus[index]);
      continue;
    }
    // Tested after the popup flag, so any other item with a negative id turns into a separator and
    // its text is ignored.
    if (item.GetCommandId() < 0) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromStdString(item.GetText()));
    action->setData(base + item.GetCommandId());
    action->setEnabled((flags & kGreyed) == 0);
    if (flags & kChecked) {
      action->setCheckable(true);
      action->setChecked(true);
    }
    if (flags & CMenuItemDesc::kDefaultItemFlag) {
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
      menu->setDefaultAction(action);
    }
  }
}

void CMonitorSinkWnd::ShowPopupMenu(QPoint at) {
  QPointer<QMenu> menu = m_heldMenu;
  if (!menu) return;
  QPointer<CMonitorSinkWnd> self(this);
  QAction* chosen = m_menuRunner ? m_menuRunner(*menu, at) : nullptr;
  // While the menu was up, its loop may have destroyed this window or replaced the held menu, and
  // the chosen action goes with its menu. All three are checked before the action is read.
  if (!self || !menu || !chosen) return;
  const int32_t command = chosen->data().toInt();
  // The row runs once the menu's own handling is over.
  QTimer::singleShot(0, this, [this, command] { OnCommand(command); });
}

void CMonitorSinkWnd::OnCommand(int32_t command) {
  // Client rows occupy 1124 to 1724 and are taken out first; the switch sees only the window's own
  // commands.
  if (command >= kFirstExtensionItem && command <= kLastExtensionItem) {
    OnExtensionItem(command);
    return;
  }
  switch (command) {
    case kProperties:
      m_app.OpenPropertySheet();
      break;
    case kStatus:
      m_app.OpenStatusDialog();
      break;
    case kAbout:
      OpenAbout();
      break;
    case kConnect:
      m_app.ConnectFromTray();
      break;
    case kDisconnect:
      m_app.Disconnect();
      break;
    case kStartServer:
      m_app.StartEngineHost();
      break;
    case kStopServer:
      if (CEngineLink* link = m_app.EngineLink()) link->SendCode(monitor_codes::kQuitEngine);
      break;
    case kWizard:
      Start(m_wizardPath, m_toolsFolder);
      break;
    case kFtp:
      Start(m_ftpPath, FolderOf(m_ftpPath));
      break;
    case kIcsSetup:
      Start(m_icsSetupPath, FolderOf(m_icsSetupPath));
      break;
    case kClose:
      m_app.Quit();
      break;
    default:
      break;
  }
}

void CMonitorSinkWnd::PostCommand(int32_t command) {
  QTimer::singleShot(0, this, [this, command] {
    // Tested when the queued call runs, not when it was posted. There is one slot: if Status and
    // then Properties are posted during a dialog, only Properties runs afterwards.
    if (m_dialogOpen) {
      m_pendingCommand = command;
      return;
    }
    OnCommand(command);
  });
}

void CMonitorSinkWnd::SetDialogOpen(bool open) {
  m_dialogOpen = open;
  if (open || m_pendingCommand == 0) return;
  const int32_t command = m_pendingCommand;
  // Emptied before posting; if another dialog has opened by the time the call runs, PostCommand
  // fills the slot again. Zero means no command waits.
  m_pendingCommand = 0;
  PostCommand(command);
}

void CMonitorSinkWnd::OnExtensionItem(int32_t command) {
  CTrayExtListenSocket* server = m_app.ExtensionServer();
  if (!server) return;
  // Command 1158 gives n = 34, so window 34 / 30 = 1 and row 34 % 30 = 4: the fifth id of the
  // second client.
  const int32_t n = command - kFirstExtensionItem;
  const auto window = static_cast<size_t>(n / kExtensionWindow);
  // The client the row came from, if it is still there; never the one that took its place.
  if (window < m_menuWindows.size()) server->SendItemCommand(m_menuWindows[window], n % kExtensionWindow);
}

void CMonitorSinkWnd::Start(const std::string& path, const std::string& workingFolder) {
  // An empty path is a tool the last menu did not find, and a relative one would depend on the
  // current folder; both are ignored.
  if (path.empty() || path[0] != '/' || !m_starter) return;
  m_starter(path, {}, workingFolder);
}

void CMonitorSinkWnd::OpenAbout() {
  if (m_dialogOpen) return;
  // Set before the box is made, so a command that arrives during its creation already finds a
  // dialog open.
  m_dialogOpen = true;
  CAboutDlg* box = monitor_resources::OpenAbout(m_app);
  m_openDialog = box;
  QObject::connect(box, &QDialog::finished, this, [this] { m_dialogOpen = false; });
}

void CMonitorSinkWnd::CloseOpenDialog() {
  // reject() ends in the finished signal, which for the About box clears m_dialogOpen. The pointer
  // is null once the dialog has been deleted.
  if (m_openDialog) m_openDialog->reject();
}

bool CMonitorSinkWnd::StartProgram(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& workingFolder) {
  return m_starter && m_starter(program, args, workingFolder);
}
