#include "LNM/EngineSinkWnd.h"

#include <cstdlib>

#include "LNM/LnmEngineApp.h"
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
  m_closeWarning = true;
  if (warningAllowed && m_app.Settings().Get(LnmSetup::kWarnBeforeClosing) != 0 && m_confirmClose &&
      !m_confirmClose()) {
    m_closeWarning = false;
    return;
  }
  m_closeWarning = false;
  // An engine that cannot be told to stop would never stop: the host process ends instead.
  if (!m_app.PostQuitToEngineThread()) std::_Exit(0);
}

void CEngineSinkWnd::OnCommand(int command) {
  if (command == kCommandShutDown) {
    Quit(true);
  } else if (command == kCommandConnect) {
    m_app.Dial();
  } else if (command == kCommandDisconnect) {
    m_app.HangUp();
  }
}
