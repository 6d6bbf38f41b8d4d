#include "LNM/core/EngineSinkWnd.h"

#include <QMenu>
#include <cstdlib>

#include "LNM/core/EngineWindows.h"
#include "LNM/core/LnmEngineApp.h"
#include "LNM/shared/MonitorCodes.h"
#include "platform/named/NamedMutex.h"
#include "platform/registry/Registry.h"

namespace {

constexpr char kStopMutex[] = "KillLNM";
constexpr char kRunServicesKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
constexpr char kRunServicesValue[] = "LNMEngine";

}  // namespace

CEngineSinkWnd::CEngineSinkWnd(CLnmEngineApp& app) : m_app(app) {
  m_timer.setInterval(kTickMs);
  connect(&m_timer, &QTimer::timeout, this, &CEngineSinkWnd::OnTick);
  m_timer.start();
}

CEngineSinkWnd::~CEngineSinkWnd() {
  m_timer.stop();
  // The engine goes with its windows: what is still open closes as a quit closes it (the
  // sheet keeps its place, the warning is answered No), and goes now rather than from a loop
  // that may not run again.
  CloseDialogs();
  for (QPointer<QDialog>* dialog : {&m_warning, &m_about, &m_sheet}) delete dialog->data();
  if (m_menu) m_menu->deleteLater();
}

void CEngineSinkWnd::OnTick() {
  if (tz::NamedMutex::Exists(kStopMutex)) {
    // Stopped for good: the engine is no longer to start with the machine.
    tz::Registry::DeleteValue(tz::RegRoot::kLocalMachine, kRunServicesKey, kRunServicesValue);
    Quit(false);
    return;
  }
  m_app.Poll();
}

void CEngineSinkWnd::OnDialerMessage(uint32_t state, uint32_t error) {
  m_app.OnDialerState(state, error);
}

void CEngineSinkWnd::Quit(bool warningAllowed) {
  if (warningAllowed && m_closeWarning) return;  // the question is being asked already
  m_closeWarning = true;
  IEngineWindows* windows = m_app.Windows();
  if (warningAllowed && m_app.Settings().Get(LnmSetup::kWarnBeforeClosing) != 0 && m_app.CanShowWindows() &&
      windows != nullptr) {
    windows->ConfirmClose(m_app, m_warning, [this] { EndLoop(); });
    // No, or the warning closed by a quit that asks nobody: the engine runs on from here.
    if (m_warning) {
      connect(m_warning.data(), &QDialog::finished, this, [this] { m_closeWarning = false; });
    } else {
      m_closeWarning = false;
    }
    return;
  }
  EndLoop();
}

void CEngineSinkWnd::EndLoop() {
  m_closeWarning = false;
  CloseDialogs();
  // An engine that cannot be told to stop would never stop: the host process ends instead.
  if (!m_app.PostQuitToEngineThread()) std::_Exit(0);
}

void CEngineSinkWnd::CloseDialogs() {
  if (m_menu) m_menu->hide();
  // Only what is still open: a dialog that has closed (and whose answer may be running
  // this) would report its end a second time.
  for (QDialog* dialog : {m_warning.data(), m_about.data(), m_sheet.data()}) {
    if (dialog && dialog->isVisible()) dialog->reject();
  }
}

void CEngineSinkWnd::Follow(QDialog* dialog, bool& open) {
  open = dialog != nullptr;
  if (dialog) connect(dialog, &QDialog::finished, this, [&open] { open = false; });
}

void CEngineSinkWnd::OnCommand(int command) {
  switch (command) {
    case kCommandProperties:
      OpenPropertySheet();
      break;
    case kCommandShutDown:
      Quit(true);
      break;
    case kCommandConnect:
      m_app.Dial();
      break;
    case kCommandDisconnect:
      m_app.HangUp();
      break;
    case kCommandAbout:
      ShowAbout();
      break;
    default:
      break;
  }
}

void CEngineSinkWnd::OpenPropertySheet() {
  IEngineWindows* windows = m_app.Windows();
  if (m_sheetOpen || !m_app.CanShowWindows() || windows == nullptr) return;
  windows->OpenPropertySheet(m_app, m_sheet);
  Follow(m_sheet, m_sheetOpen);
}

void CEngineSinkWnd::ShowAbout() {
  IEngineWindows* windows = m_app.Windows();
  if (m_aboutOpen || !m_app.CanShowWindows() || windows == nullptr) return;
  windows->ShowAbout(m_app, m_about);
  Follow(m_about, m_aboutOpen);
}

void CEngineSinkWnd::OnNotify(uint32_t mouseMessage, QPoint at) {
  if (mouseMessage == kMouseDoubleClick) {
    OpenPropertySheet();
  } else if (mouseMessage == kMouseContext && !m_sheetOpen && m_app.CanShowWindows()) {
    CMenuItemList items;
    BuildPopupMenu(items);
    TrackPopupMenu(at, items);
  }
}

void CEngineSinkWnd::BuildPopupMenu(CMenuItemList& items) const {
  items.AddItem(
      CMenuItemDesc(kCommandProperties, std::string("&Properties..."), CMenuItemDesc::kDefaultItemFlag));
  items.AddItem(CMenuItemDesc(kCommandAbout, std::string("&About..."), 0));
  const int32_t status = m_app.GetStatusFlags();
  // A permanent connection without a dial-up link has nothing to connect or disconnect.
  if ((status & link_status::kOnline) == 0 || (status & link_status::kOwnConnection) != 0) {
    uint32_t connect = 0;
    uint32_t disconnect = 0;
    if (!m_app.DialerThread() || !m_app.HasUsableDialer()) {
      connect = disconnect = kMenuGrayed;
    } else {
      if (status & (link_status::kDialing | link_status::kOnline)) connect = kMenuGrayed;
      if (status & link_status::kOffline) disconnect = kMenuGrayed;
    }
    items.AddItem(CMenuItemDesc(CMenuItemDesc::kSeparator, 0, 0));
    items.AddItem(CMenuItemDesc(kCommandConnect, std::string("&Connect"), connect));
    items.AddItem(CMenuItemDesc(kCommandDisconnect, std::string("&Disconnect"), disconnect));
  }
  items.AddItem(CMenuItemDesc(CMenuItemDesc::kSeparator, 0, 0));
  items.AddItem(CMenuItemDesc(kCommandShutDown, std::string("&Shut Down LNM Engine"), 0));
}

void CEngineSinkWnd::TrackPopupMenu(QPoint at, const CMenuItemList& items) {
  if (m_menu) {
    // The popup's own handler may still be on the stack: it goes once control is back in
    // the loop.
    m_menu->hide();
    m_menu->deleteLater();
  }
  m_menu = new QMenu();
  for (size_t i = 0; i < items.GetCount(); ++i) {
    const CMenuItemDesc& item = items.GetAt(i);
    if (item.GetCommandId() == CMenuItemDesc::kSeparator) {
      m_menu->addSeparator();
      continue;
    }
    QAction* action = m_menu->addAction(QString::fromStdString(item.GetText()));
    action->setData(item.GetCommandId());
    action->setEnabled((item.GetFlags() & kMenuGrayed) == 0);
    if (item.GetFlags() & CMenuItemDesc::kDefaultItemFlag) {
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
      m_menu->setDefaultAction(action);
    }
    const int command = item.GetCommandId();
    // The command runs once the menu has closed, never inside its handler.
    connect(action, &QAction::triggered, this, [this, command] {
      QMetaObject::invokeMethod(
          this, [this, command] { OnCommand(command); }, Qt::QueuedConnection);
    });
  }
  m_menu->popup(at);
}
