#pragma once

#include "LNM/core/LnmCoreScope.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LNM/core/LnmDialSettings.h"
#include "LNM/core/LnmSettings.h"
#include "LNM/shared/IcsConf.h"
#include "common/desktop/TrayIcon.h"
#include "common/records/ErrorSink.h"
#include "common/records/RecordHandles.h"
#include "platform/thread/MessageThread.h"

class CDirecPC;
class CEngineSinkWnd;
class IEngineWindows;
class CIcsApi;
class CIcsStats;
class CIpRangeList;
class CRasDialer;
class CRasDialerThread;
class CSnmpMib;
class CMonitorListenSocket;
class CTzObject;

namespace tz {
class Mib2;
class WindowMarker;
}  // namespace tz

// The link engine's application object: it owns every component, creates them in
// Initialize and destroys them in ShutDown, in the engine's order, and hands them out
// whole. The engine thread is the host thread that loaded the library; Initialize, Run and
// ShutDown run on it, and everything the engine does runs there. PostShutDown is safe from
// any thread. What is put in place of a part comes in through the constructor; the host's
// one object is made by the library's entry points, and, like every one, never destroyed:
// the host never unloads the library, and Qt objects must not be freed after the host's
// application object has gone.
class CLnmEngineApp : public CErrorSink, private CLnmSettingsHooks {
 public:
  static constexpr char kWindowClass[] = "LNMEngine";
  static constexpr char kLocalAddress[] = "127.0.0.1";

  using Mib2Factory = std::function<std::unique_ptr<tz::Mib2>()>;
  // What is put in place of the engine's own; each left empty keeps it.
  struct Parts {
    // The windows the hidden window opens (LNM/windows); none: the engine opens none.
    std::unique_ptr<IEngineWindows> windows;
    // The tray icon (the desktop's).
    TrayIconFactory trayIcons;
    // Where the MIB-II tables come from (this computer's); asked at each start.
    Mib2Factory mib2;
    // Where the sharing plug-in may be loaded from (beside the host program); asked at
    // each start.
    std::function<std::vector<std::string>()> icsCandidates;
  };

  explicit CLnmEngineApp(Parts parts);
  CLnmEngineApp(const CLnmEngineApp&) = delete;
  CLnmEngineApp& operator=(const CLnmEngineApp&) = delete;

  // The load step: refuses a second engine on the machine by taking the window class
  // "LNMEngine", which it holds for the rest of the process; fixes the data-file path and
  // makes the calling thread the engine thread. False refuses the load.
  bool InitInstance();

  int32_t Initialize();
  // 1 once the engine is shut down; 0 when it refused or had shut down already.
  int32_t ShutDown();
  int32_t PostShutDown();
  void Run();
  void StartedAsService() { m_service.store(true); }

  // Windows need the host's QApplication, and a service shows none.
  bool CanShowWindows() const;
  // The tray icon: added when Run starts, with a QApplication, not as a service, and only
  // when the desktop has a tray.
  void AddTrayIcon();
  ITrayIcon* TrayIcon() const { return m_tray.get(); }
  // The windows the hidden window opens; null: none.
  IEngineWindows* Windows() const { return m_windows.get(); }

  // Every message box of the engine; shows nothing for a service. ShowMessageBox waits for
  // the answer (a start-up that must be read before it goes on); the windows' boxes open
  // with OpenMessageBox and their caller goes on at once.
  int ShowMessageBox(const std::string& text, unsigned style);
  void OpenMessageBox(const std::string& text, unsigned style);
  // A box that refuses a step the user took in one of the engine's windows: it stands over
  // that window (the one in front) and goes with it, where the engine's other boxes stand
  // over the whole program.
  void OpenRefusalBox(const std::string& text, unsigned style);
  // A fault the host's user must hear of: the service's event log, else the host's
  // console (its standard error). Safe from any thread.
  void ReportError(int32_t kind, int32_t code, const std::string& text) override;

  CLnmSettings& Settings() { return m_settings; }
  CIpRangeList* IpRanges() { return m_ipRanges.get(); }
  CEngineSinkWnd* SinkWindow() const { return m_sinkWindow; }
  const std::string& GetRangeFilePath() const { return m_rangeFilePath; }

  // The greeting's two feature flags.
  bool IsIcsBound() const;
  bool HasDirecPc() const;

  CIcsApi* Ics() const { return m_icsApi.get(); }
  // The counters of the next link statistics: zero without a bound plug-in or when it
  // fails.
  void FillIcsStatistics(CIcsStats& stats);
  // Request 1008: the configuration with both adapter lists (all zero without the
  // interface).
  CIcsConf GetIcsConfiguration();
  // Request 2012: enabled, show icon and the two adapter texts of `conf` are applied.
  void ApplyIcsConfiguration(const CIcsConf& conf);
  // A configuration block applied (the ICS page's, a monitor's); sharing asked for that does
  // not run is told to the monitors. The plug-in's result.
  uint32_t SetIcsConfiguration(CIcsConf::Block& block);
  // Why sharing stored as on does not run; empty while it runs or is stored as off.
  std::string IcsFailureText() const;

  // The link state; its bits are link_status's (LNM/shared/MonitorCodes.h).
  int32_t GetStatusFlags();
  // The tick's work: the listening sockets, then a change of the status word is announced.
  void Poll();
  // Connect: never waits for the dial.
  int32_t Dial();
  // Disconnect: cancels a running dial at once.
  void HangUp();
  std::string GetConnectionName();
  std::string GetStatusText();
  int GetStateIconId() const;
  int32_t GetAnnouncedStatus() const { return m_lastStatus; }
  // The dialer's report (state, error), on the engine thread.
  void OnDialerState(uint32_t state, uint32_t error);
  static std::string DialStateText(uint32_t state);

  CSnmpMib* Snmp() const { return m_snmp.get(); }
  CRasDialerThread* DialerThread() const { return m_dialerThread.get(); }
  std::shared_ptr<CRasDialer> Dialer() const;
  // A dialer that has the machine's dial-up service to dial with.
  bool HasUsableDialer() const;

  // The DialOnDemand values.
  const CLnmDialSettings::Values& DialValues() const { return m_dial; }
  // The stored entry name; without one, the phone book's first entry becomes the entry with
  // its stored credentials. With `reopen`, a dial-up service that failed to open is opened
  // again for it.
  std::string GetDialEntryName(bool reopen = false);
  void LoadDialSettings();
  void SetDialEntryName(const std::string& value);
  void SetDialUserId(const std::string& value);
  void SetDialPassword(const std::string& value);
  void SetDialDomain(const std::string& value);
  void SetDialCallbackNumber(const std::string& value);
  // A monitor's entry (request 16), through the five setters. Monitors never see a stored
  // password, so an empty one keeps the stored password while the entry stays the same; a
  // different entry takes its own stored dial parameters for the password and for whatever
  // else the monitor left empty, never the previous entry's password.
  void SetDialEntry(const std::string& name, std::string userName, std::string password, std::string domain,
                    std::string callbackNumber);
  // Requests 17 and 18.
  std::optional<std::string> GetDialSetting(const std::string& typedName) const;
  void SetDialSetting(const std::string& text);

  CMonitorListenSocket* MainSocket() const { return m_mainSocket.get(); }

  // Through both listening sockets, main first.
  int BroadcastText(const std::string& text);

  // Stop requests that never ask for confirmation: a local monitor's, the stop mutex's.
  void QuitWithoutWarning();
  bool PostQuitToEngineThread() { return m_engineThread.PostQuit(); }

 private:
  static constexpr char kRangeFileName[] = "LNM.IpRanges";
  // The dial state that tells a connect without a phone book entry.
  static constexpr uint32_t kNoEntryState = 4095;

  ~CLnmEngineApp() override;

  // The tick's care of the listening sockets: one that stopped listening is replaced.
  void KeepListeningSocketsUp();
  // Closes both listening sockets with their monitors and opens them again on the stored
  // address and port.
  void ReplaceListeningSockets();

  // Setting hooks.
  void ListeningAddressChanged() override;
  void AllowValueChanged(int code, int32_t value) override;
  void HangUpOnExitChanged(int32_t value) override;

  void SetDialText(CLnmDialSettings::Text which, const std::string& value);
  void GiveEntryToDialer();
  template <class F>
  void ForEachSocket(F f) {
    if (m_mainSocket) f(*m_mainSocket);
    if (m_localSocket) f(*m_localSocket);
  }

  std::unique_ptr<tz::Mib2> MakeMib2() const;
  // Every monitor that may see the sharing configuration hears why sharing does not run.
  void TellMonitorsWhyNotShared();
  // How a main socket that does not listen is told.
  enum class ListenFailure {
    kSilent,
    // The start goes on once the box is read.
    kShowAndWait,
    // The engine serves on while the box stands.
    kOpen,
  };
  void CreateMainSocket(ListenFailure tell);
  void CreateLocalSocket();

  tz::MessageThread m_engineThread;
  tz::WindowMarker* m_marker = nullptr;  // held until the process ends
  bool m_loaded = false;
  std::string m_rangeFilePath;
  std::string m_appName;

  CLnmSettings m_settings;
  CRecordHandles m_handles;
  CEngineSinkWnd* m_sinkWindow = nullptr;
  std::unique_ptr<CIpRangeList> m_ipRanges;
  std::unique_ptr<CMonitorListenSocket> m_mainSocket;
  std::unique_ptr<CMonitorListenSocket> m_localSocket;
  std::unique_ptr<CSnmpMib> m_snmp;
  std::unique_ptr<CIcsApi> m_icsApi;
  std::unique_ptr<CRasDialerThread> m_dialerThread;
  std::unique_ptr<CDirecPC> m_direcPc;
  std::unique_ptr<ITrayIcon> m_tray;
  std::unique_ptr<IEngineWindows> m_windows;
  TrayIconFactory m_trayFactory;
  Mib2Factory m_mib2Factory;
  std::function<std::vector<std::string>()> m_icsCandidates;
  // Where the dialer's reports go; emptied before the window goes.
  struct DialerRelay;
  std::shared_ptr<DialerRelay> m_relay;

  CLnmDialSettings m_dialSettings;
  CLnmDialSettings::Values m_dial;
  int32_t m_lastStatus = 0;
  std::string m_connectionName;
  std::string m_dialStateText;

  bool m_initialized = false;
  bool m_initializing = false;
  bool m_shutDown = false;
  bool m_replacementPosted = false;
  std::atomic<bool> m_service{false};
  std::mutex m_windowLock;  // PostShutDown reads the sink window from any thread
};
