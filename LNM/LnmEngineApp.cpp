#include "LNM/LnmEngineApp.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <cstdlib>

#include "LNM/EngineSinkWnd.h"
#include "LNM/IpRangeList.h"
#include "LNM/LnmStrings.h"
#include "LNM/MonitorListenSocket.h"
#include "engine/control/shared/DataFile.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"
#include "platform/named/WindowMarker.h"
#include "platform/registry/Paths.h"

CLnmEngineApp& CLnmEngineApp::Instance() {
  // Never destroyed: the host never unloads the library, and Qt objects must not be freed
  // after the host's application object has gone.
  static CLnmEngineApp* app = new CLnmEngineApp();
  return *app;
}

CLnmEngineApp::CLnmEngineApp() : m_settings(this) {}

CLnmEngineApp::~CLnmEngineApp() = default;

bool CLnmEngineApp::InitInstance() {
  if (m_loaded) return true;
  if (!QCoreApplication::instance()) return false;
  // Taking the name is the test: two loads at once cannot both win it.
  std::unique_ptr<tz::WindowMarker> marker = tz::WindowMarker::Create(kWindowClass);
  if (!marker) return false;
  if (!m_engineThread.AttachCurrentThread()) return false;
  m_marker = marker.release();
  std::string folder = tz::MachineDir();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  m_rangeFilePath = folder + "/" + kRangeFileName;
  lnm_strings::Register();
  const std::string title = tz::LoadString(lnm_strings::kAppTitle);
  m_appName = title.substr(0, title.find('\n'));
  m_loaded = true;
  return true;
}

int CLnmEngineApp::ShowMessageBox(const std::string& text, unsigned style) {
  if (m_service.load()) return 0;
  return tz::ShowMessageBox(text, m_appName, style | tz::kMbSystemModal);
}

int32_t CLnmEngineApp::Initialize() {
  if (!m_loaded || m_initialized) return 0;
  m_initialized = true;
  // 1.
  m_initializing = true;
  // 2. The hidden window, whose tick drives the engine.
  {
    std::lock_guard<std::mutex> lock(m_windowLock);
    m_sinkWindow = new CEngineSinkWnd(*this);
  }
  // 3. SNMP reader, 4. connection-sharing interface, 5.-8. dialer thread: not built yet.
  // Every Setup value exists from the first start on.
  m_settings.LoadSetupSettings();
  // 9.
  m_ipRanges = std::make_unique<CIpRangeList>(m_rangeFilePath, m_handles);
  // 10. and 11.
  CreateMainSocket(true);
  CreateLocalSocket();
  // 12.
  m_initializing = false;
  // 13. Satellite control: not built yet.
  return 0;
}

void CLnmEngineApp::CreateMainSocket(bool failureMessage) {
  m_mainSocket = std::make_unique<CMonitorListenSocket>(*this, m_settings.GetIpAddr(),
                                                        m_settings.Get(LnmSetup::kPort), failureMessage);
}

void CLnmEngineApp::CreateLocalSocket() {
  // Listening on every address already covers 127.0.0.1: the second socket cannot bind
  // and goes at once.
  m_localSocket =
      std::make_unique<CMonitorListenSocket>(*this, kLocalAddress, m_settings.Get(LnmSetup::kPort), false);
  if (!m_localSocket->IsListening()) m_localSocket.reset();
}

void CLnmEngineApp::Run() {
  if (!m_sinkWindow) return;
  m_engineThread.Run();
}

int32_t CLnmEngineApp::ShutDown() {
  // 1. and 2.: a dial in progress or a busy satellite control refuses; neither exists yet.
  // 3.
  if (!m_initialized || m_shutDown) return 0;
  m_shutDown = true;
  // 4. The sockets with their monitors, then the ranges, which save their file.
  m_mainSocket.reset();
  m_localSocket.reset();
  m_ipRanges.reset();
  // The window goes with the engine: the host never unloads the library, and its exit
  // runs after the host's application object has gone.
  CEngineSinkWnd* window = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_windowLock);
    window = m_sinkWindow;
    m_sinkWindow = nullptr;
  }
  delete window;
  return 1;
}

int32_t CLnmEngineApp::PostShutDown() {
  if (!m_engineThread.PostQuit()) std::_Exit(0);
  // A shut-down asked for by the host never asks for confirmation.
  std::lock_guard<std::mutex> lock(m_windowLock);
  if (m_sinkWindow) {
    QMetaObject::invokeMethod(
        m_sinkWindow, [window = m_sinkWindow] { window->Quit(false); }, Qt::QueuedConnection);
  }
  return 1;
}

void CLnmEngineApp::QuitWithoutWarning() {
  if (m_sinkWindow) {
    m_sinkWindow->Quit(false);
  } else if (!m_engineThread.PostQuit()) {
    std::_Exit(0);
  }
}

int CLnmEngineApp::BroadcastText(const std::string& text) {
  int reached = 0;
  if (m_mainSocket) reached += m_mainSocket->BroadcastText(text);
  if (m_localSocket) reached += m_localSocket->BroadcastText(text);
  return reached;
}

void CLnmEngineApp::KeepListeningSocketsUp() {
  if (m_shutDown || !m_initialized) return;
  bool recreateLocal = false;
  if (m_mainSocket && !m_mainSocket->IsListening()) {
    m_mainSocket.reset();
    if (m_localSocket && !m_localSocket->IsListening()) {
      m_localSocket.reset();
      recreateLocal = true;
    }
  }
  if (!m_mainSocket) CreateMainSocket(false);
  if (recreateLocal) CreateLocalSocket();
}

void CLnmEngineApp::ReplaceListeningSockets() {
  m_replacementPosted = false;
  if (m_shutDown || !m_initialized) return;
  m_mainSocket.reset();
  m_localSocket.reset();
  CreateMainSocket(true);
  CreateLocalSocket();
}

void CLnmEngineApp::ListeningAddressChanged() {
  // The request that changed the address is still being handled on a connection of the
  // sockets to be replaced: they go once it has returned.
  if (!m_sinkWindow || m_replacementPosted) return;
  m_replacementPosted = true;
  QMetaObject::invokeMethod(
      m_sinkWindow, [this] { ReplaceListeningSockets(); }, Qt::QueuedConnection);
}

void CLnmEngineApp::AllowValueChanged(int code, int32_t value) {
  BroadcastText(std::to_string(code) + " 1 + " + std::to_string(value));
}
