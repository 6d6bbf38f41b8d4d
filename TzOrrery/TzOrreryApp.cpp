/*
 * Holds the manager's run from start to exit and the state its windows share. InitInstance
 * registers the strings, takes the one-per-session marker, reads settings and switches, then
 * builds the main frame and shows it; ExitInstance undoes this once the event loop has ended. The
 * session reaches the windows through hooks that are installed here after the frame exists and
 * dropped before it goes. A password to remember waits beside the current one until the engine
 * accepts the login, and only then reaches the saved servers.
 */
#include "TzOrrery/TzOrreryApp.h"

#include "TzOrrery/RecordDialogs.h"

#include <QApplication>
#include <QBitmap>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cerrno>
#include <cstdlib>

#include "TzOrrery/HostAddress.h"
#include "TzOrrery/HostLookup.h"
#include "TzOrrery/MainFrame.h"
#include "TzOrrery/ServerMruList.h"
#include "TzOrrery/TzOrreryResources.h"
#include "TzOrrery/TzOrreryStrings.h"
#include "TzOrrery/TzOrreryTreeView.h"
#include "TzOrrery/TzShellSeams.h"
#include "common/records/VersionText.h"
#include "platform/core/Clock.h"
#include "platform/core/StringTable.h"
#include "platform/named/WindowMarker.h"

namespace {

// Help ids of the dialog range, and the main window's own id in it.
constexpr uint32_t kDialogHelpBase = 0x20000;
constexpr uint32_t kDialogHelpEnd = 0x2FFFF;
constexpr uint32_t kMainWindowHelpId = 0x20080;

// A file that cannot be read gives an empty icon. The mask matches exactly, so a pixel of (254, 0,
// 255) stays visible.
QIcon LoadIcon(const QString& path) {
  QImage image(path);
  if (image.isNull()) return QIcon();
  // The icons' magenta is their transparent colour.
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setMask(QBitmap::fromImage(image.createMaskFromColor(qRgb(255, 0, 255), Qt::MaskInColor)));
  return QIcon(pixmap);
}

}  // namespace

// The answer is registered under this object and checks for the frame, since help can be asked for
// before InitInstance builds it or after ExitInstance drops it.
CTzOrreryApp::CTzOrreryApp() {
  // Every Help button and command of the program answers the same way.
  CTzShellSeams::SetHelpAnswer(this, [this] {
    if (m_mainFrame) m_mainFrame->SetMessageText(tz::LoadString(orrery_strings::kNoHelp));
  });
}

// The help answer and the lookup's callback both capture this object, so they are ended here while
// its members still exist. A start that InitInstance refused gets no ExitInstance and is cleaned
// up here alone.
CTzOrreryApp::~CTzOrreryApp() {
  CTzShellSeams::ClearHelpAnswer(this);
  m_mainFrame.reset();
  m_localLookup.reset();
}

// The name is known on return, but the address may stay empty until the lookup's callback fills
// it. A repeated call drops the earlier lookup first.
void CTzOrreryApp::FindLocalIdentity() {
  m_localHostName = ReadLocalHostName();
  m_localAddress.clear();
  m_localLookup.reset();
  if (m_localHostName.empty()) return;
  // The window must not wait for a name server at start either.
  m_localLookup = std::make_unique<CHostLookup>(
      m_localHostName, [this](const std::string& dotted) { m_localAddress = dotted; });
  // A lookup that is already finished after construction has its address taken directly.
  if (m_localLookup->IsDone()) m_localAddress = m_localLookup->GetAddress();
}

std::string CTzOrreryApp::GetVersionText() const {
  return ::GetVersionText();
}

void CTzOrreryApp::BringForward() const {
  if (m_bringForward) m_bringForward();
}

bool CTzOrreryApp::RunRecordDialog(CTzMachineItem& node, CTzObject& record) const {
  return m_recordDialog ? m_recordDialog(node, record) : false;
}

void CTzOrreryApp::ReportError(int32_t, int32_t, const std::string&) {}

// The whole command line must equal one switch, apart from case and outer blanks: " -Master " sets
// master, while "-master -ipmasks" sets neither.
CTzOrreryApp::Switches CTzOrreryApp::ParseSwitches(const std::string& commandLine) {
  const QString text = QString::fromStdString(commandLine).toLower().trimmed();
  Switches switches;
  if (text == QLatin1String("-ipmasks")) switches.ipMasks = true;
  if (text == QLatin1String("-master")) switches.master = true;
  return switches;
}

// Returns false only when another manager holds the marker; main then leaves without running the
// event loop.
bool CTzOrreryApp::InitInstance(const std::string& commandLine) {
  std::srand(tz::Tick());
  orrery_strings::RegisterManagerStrings();

  // One manager per user session: a second start asks the first to come forward.
  int error = 0;
  m_marker = tz::WindowMarker::Create(kWindowClass, &error);
  // Any other failure to create the marker does not stop the start; the program then runs without
  // one.
  if (!m_marker && error == EADDRINUSE) {
    tz::WindowMarker::SendRequest(kWindowClass, kForwardRequest);
    return false;
  }
  if (m_marker) {
    m_marker->SetRequestHandler([this](const std::string& request) {
      if (request == kForwardRequest) BringForward();
    });
    m_marker->WatchOnThisThread();
  }

  FindLocalIdentity();
  // The frame does not exist yet, so this loads the recent list without rebuilding a menu.
  SetMruSize(m_settings.GetMruSize());

  const Switches switches = ParseSwitches(commandLine);
  if (switches.ipMasks) {
    m_settings.SetLastSelected(37, 0);
    m_addressRangeStart = true;
  }
  if (switches.master) m_master = true;

  m_document.SetTitle(std::string());
  m_mainFrame = std::make_unique<CMainFrame>(*this);
  // Both hooks are in place before the window is first shown. A forward request handled earlier
  // finds no hook and does nothing.
  SetBringForwardHook([this] {
    if (m_mainFrame) m_mainFrame->ComeForward();
  });
  SetRecordDialog(
      [this](CTzMachineItem& node, CTzObject& record) { return RunNodeRecordDialog(*this, node, record); });
  m_mainFrame->ShowInitially();

  // The switch wins: the saved setting is looked at only when -master was not given.
  if (!m_master) m_master = m_settings.GetMaster() != 0;
  m_tooltips = m_settings.GetTooltips() != 0;
  return true;
}

// The hooks go before the frame they lead to, and the marker goes last, so the window class stays
// taken until the window is gone.
void CTzOrreryApp::ExitInstance() {
  if (m_mruList) m_mruList->WriteList();
  SetBringForwardHook(nullptr);
  SetRecordDialog(nullptr);
  m_mainFrame.reset();
  m_marker.reset();
}

QIcon CTzOrreryApp::GetLargeIcon() const {
  static const QIcon icon = LoadIcon(QStringLiteral(":/icons/%1.bmp").arg(orrery_resources::kIconProgram));
  return icon;
}

QIcon CTzOrreryApp::GetSmallIcon() const {
  static const QIcon icon = LoadIcon(QStringLiteral(":/icons/%1s.bmp").arg(orrery_resources::kIconProgram));
  return icon;
}

void CTzOrreryApp::Quit() {
  m_quitting = true;
  QCoreApplication::quit();
}

// Reads and clears the flag, so one -ipmasks start is answered with true once.
bool CTzOrreryApp::TakeAddressRangeStart() {
  const bool start = m_addressRangeStart;
  m_addressRangeStart = false;
  return start;
}

void CTzOrreryApp::AddToRecentFileList(const std::string& name) {
  if (!m_mruList) return;
  m_mruList->Add(name);
  // Written at once, so that a program that does not end normally keeps it too.
  m_mruList->WriteList();
}

void CTzOrreryApp::SetPasswordToRemember(std::string engineName, std::string password) {
  m_rememberEngine = std::move(engineName);
  m_rememberPassword = std::move(password);
}

// A login that does not match returns early and leaves the remembered pair waiting for the right
// one.
void CTzOrreryApp::OnLoginAccepted(const std::string& engineName) {
  // Only the login that sent the password to remember: a later one with another password
  // (a recent engine's saved one) does not save it.
  if (m_rememberEngine.empty() || engineName != m_rememberEngine || m_currentPassword != m_rememberPassword)
    return;
  SavedServers servers;
  m_settings.ReadServers(&servers);
  for (size_t i = 0; i < servers.names.size(); ++i) {
    if (servers.names[i] != engineName) continue;
    // The password list may be shorter than the name list. With three names, one password and a
    // match at index 2, it grows to three and index 1 stays empty.
    if (servers.passwords.size() <= i) servers.passwords.resize(i + 1);
    servers.passwords[i] = m_rememberPassword;
    m_settings.WriteServers(servers);
    break;
  }
  // The pair is used up even when no saved server has this name.
  m_rememberEngine.clear();
  m_rememberPassword.clear();
}

void CTzOrreryApp::SetMruSize(int32_t size) {
  m_settings.SetMruSize(size);
  // The old list is written before the new one reads the settings, so its entries carry over. A
  // size of zero or less leaves no list, and AddToRecentFileList then ignores names.
  if (m_mruList) m_mruList->WriteList();
  m_mruList.reset();
  if (size > 0) {
    m_mruList = std::make_unique<CServerMruList>(m_settings, size);
    m_mruList->ReadList();
  }
  if (m_mainFrame) m_mainFrame->RebuildRecentMenu();
}

// Dialog ids lose their base: 0x20081 becomes 0x81. The main window's own id shows nothing, and
// ids outside the range pass unchanged.
void CTzOrreryApp::WinHelp(uint32_t contextId) {
  if (contextId >= kDialogHelpBase && contextId <= kDialogHelpEnd) {
    if (contextId == kMainWindowHelpId) return;
    contextId -= kDialogHelpBase;
  }
  CTzShellSeams::ShowHelp(contextId);
}
