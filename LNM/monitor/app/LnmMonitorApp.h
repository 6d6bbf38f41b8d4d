#pragma once

#include "LNM/monitor/app/MonitorAppScope.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "LNM/monitor/app/MonitorPermissions.h"
#include "LNM/monitor/tray/MonitorTray.h"
#include "LNM/shared/MonitorCodes.h"
#include "LNM/shared/TzInformation.h"
#include "platform/core/MessageBox.h"
#include "platform/named/NamedMutex.h"

class CEngineLink;
class CMonitorSinkWnd;
class CTrayExtListenSocket;
class CTzMessage;

// A window that hears every message from the engine while it is open (the property sheet's
// pages, the status dialog).
class IEngineMessageSink {
 public:
  virtual ~IEngineMessageSink() = default;
  virtual void OnEngineMessage(const CTzMessage& message) = 0;
};

// The link monitor: start-up and exit, the single-instance rule, the information mode, the
// engine link and the link state. What the engine allows is its permissions component, the
// notification-area icon its tray component; both are handed out whole. What a caller puts
// in place of the program's own folder, icon, port range or windows comes in through the
// constructor. Everything runs on the program's one thread; the windows are handed the
// application when they are made.
class CLnmMonitorApp {
 public:
  using TrayFactory = CMonitorTray::Factory;

  static constexpr char kInstanceMutex[] = "LNMMonitorMonitor";
  static constexpr char kStopMutex[] = "KillLNMMonitor";
  static constexpr char kWindowClass[] = "LNMMonitor";
  static constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  static constexpr char kRunValue[] = "LNMMonitor";
  static constexpr char kInformationFile[] = "Tz Information.ini";
  static constexpr char kRecentServersKey[] =
      ".DEFAULT\\Software\\Brambleworks\\Corvantile Manager\\Most Recent Servers";
  static constexpr unsigned kDefaultPort = 962;
  static constexpr uint32_t kStatisticsIntervalMs = 500;
  static constexpr uint32_t kDisconnectAskMs = 15000;
  // The information mode waits for the engine's record until more than this many whole
  // seconds have passed, looking at the clock this often.
  static constexpr int64_t kInformationWaitSeconds = 14;
  static constexpr int kInformationLookMs = 100;
  // A failed try that the status word never showed dialing for: how long the tray waits
  // for the word before it takes the dial as given up.
  static constexpr int kGivenUpWaitMs = 1000;

  // What is put in place of the program's own; each left empty keeps it.
  struct Parts {
    // The folder of the program file (that of /proc/self/exe).
    std::string programFolder;
    // The notification-area icon (the desktop's).
    TrayFactory trays;
    // The tray-menu extension's ports (kFirstAppPort..kLastAppPort); 0: the program's own.
    unsigned appPortFirst = 0;
    unsigned appPortLast = 0;
    // The windows the tray opens (the property sheet and the status dialog, modal); the
    // program hands its own (MonitorProgram.h), and without them the tray opens nothing.
    std::function<void(CLnmMonitorApp& app)> openSheet;
    std::function<void(CLnmMonitorApp& app)> openStatus;
  };

  // What only tests read of the state behind the operations: the program and its windows go
  // by the operations and accessors below.
  struct Observed {
    bool informationPending = false;
    bool informationReceived = false;
    bool statisticsRequested = false;
    bool quitRequested = false;
    std::string trayDialFailure;
    size_t messageSinks = 0;
    QWidget* openSheet = nullptr;
    QWidget* openStatus = nullptr;
    // The open sheet, else the open status dialog, else the hidden window.
    QWidget* mainWindow = nullptr;
  };

  CLnmMonitorApp();
  explicit CLnmMonitorApp(Parts parts);
  ~CLnmMonitorApp();
  CLnmMonitorApp(const CLnmMonitorApp&) = delete;
  CLnmMonitorApp& operator=(const CLnmMonitorApp&) = delete;

  // Start-up with the command line (the arguments joined by blanks). 0: the program ends
  // now with ExitCode(); 1: it runs its event loop, which ends with the program's exit
  // code. The information mode runs the loop, too, until the engine's record is in, the
  // link has failed or the wait is over; it then writes the file and ends the loop with
  // ExitCode().
  int InitInstance(const std::string& commandLine);
  void ExitInstance();
  int ExitCode() const { return m_exitCode; }

  // "-findcorvantile" or "/findcorvantile..." once trimmed.
  static bool IsInformationSwitch(const std::string& commandLine);
  bool IsFirstInstance() const;
  // Sends the request for the information record and starts the wait for it (a timer and
  // the link's notices; nothing runs nested). `done` runs once the wait is over; nothing is
  // waited for, and `done` never runs, when there is no usable link: false then.
  bool RequestInformation(std::function<void()> done = {});
  // False (a line on standard error, no file) when the file could not be written.
  bool WriteInformationFile();

  // The engine link.
  std::string GetEngineAddress() const;
  unsigned GetEnginePort() const;
  bool IsEngineLocal() const;
  bool CheckEngineLink();
  void SetEnginePort(unsigned port);
  void OnEngineMessage(CTzMessage& message);
  void Connect();
  // Connect from the tray menu: the user sees only the tray, so a failure of this dial is
  // said there (the tip's second line, and a message where the desktop shows them) until
  // the link is up or the tray dials again. A failed try is said once the dialer has given
  // up, when the status word leaves dialing: the dialer may try again meanwhile.
  void ConnectFromTray();
  void Disconnect();
  std::string GetConnectionName();
  // The dialer's report names the connection it dials.
  void SetConnectionName(std::string name) { m_connectionName = std::move(name); }
  std::string GetStateText() const;
  // The tray's picture for the link now. Nothing asks for it today: the tray and the open
  // windows take the picture from the tray component; kept as the link state's one reading
  // for a caller that shows it elsewhere.
  int GetStateIconId();
  CEngineLink* EngineLink() const { return m_link.get(); }
  // Links made so far: each attempt to reach the engine is a new one.
  uint64_t LinksMade() const { return m_linksMade; }

  // The notification-area icon, from the link state.
  bool AddTrayIcon();
  void RemoveTrayIcon();
  CMonitorTray& Tray() { return m_tray; }
  const CMonitorTray& Tray() const { return m_tray; }

  // Posts the quit to the program's loop; without an application object the process ends.
  void Quit();

  // Receivers of every engine message, in the order they registered.
  void AddMessageSink(IEngineMessageSink* sink);
  void RemoveMessageSink(IEngineMessageSink* sink);

  CMonitorSinkWnd* SinkWnd() const { return m_sink.get(); }

  // The tray-menu extension: the first port tried is Setup "AppPort" (712 when missing or
  // outside 1..65535), then the range from it on, wrapping, 20 attempts in all. The port in
  // use is written back; the value is deleted when none was free.
  static constexpr unsigned kFirstAppPort = 712;
  static constexpr unsigned kLastAppPort = 731;
  static constexpr int kAppPortAttempts = 20;
  bool StartExtensionServer();
  CTrayExtListenSocket* ExtensionServer() const { return m_extServer.get(); }

  // The full property sheet may open: the engine allows it, cannot be reached, or is this
  // machine's.
  bool SheetAllowed() const;
  // The windows the tray opens: the property sheet and the status dialog.
  void OpenPropertySheet();
  void OpenStatusDialog();
  // The open sheet and status dialog, held weakly: a window that goes unregisters itself.
  // While one is open it stands for the program (Observed::mainWindow), the hidden window
  // otherwise.
  void RegisterOpenSheet(QWidget* sheet) { m_openSheetWindow = sheet; }
  void UnregisterOpenSheet(QWidget* sheet);
  void RegisterOpenStatusDialog(QWidget* dialog) { m_openStatusWindow = dialog; }
  void UnregisterOpenStatusDialog(QWidget* dialog);
  // Starts the link engine's host, the `lnm` program beside this one.
  bool StartEngineHost();
  const std::string& ProgramFolder() const { return m_programFolder; }

  int32_t Status() const { return m_status; }
  const CMonitorPermissions& Permissions() const { return m_permissions; }
  const CTzInformation& Information() const { return m_information; }
  Observed Observe() const;

  // A number of the wire: decimal, optional sign, blanks around; anything else, or a value
  // outside 32 bits, is 0.
  static int32_t WireNumber(const std::string& text);

 private:
  // What the engine link and the tray-menu extension tell the application.
  class Listener;

  void OnLinkConnected(CEngineLink& link);
  void OnLinkLost(CEngineLink& link);
  void OnLinkMessage(CEngineLink& link, CTzMessage& message);
  // The tray's tip: the state text, and the failure of the tray's last dial while it holds.
  std::string GetTrayTip() const;
  bool ModifyTrayIcon(const std::string& tip);
  bool RefreshTrayIcon();
  void NewLink();
  void RetireLink();
  void FreeRetiredLinks();
  void OpenEngineBox(const std::string& text, uint32_t style);
  void AskDisconnect();
  // The answer's handler for a box of which one at a time is open: `*slot` holds the box's
  // number from now until it is answered (before `answered` runs) or goes unanswered (the
  // handler goes with it). A box never clears the slot of a later one, and nothing runs once
  // the monitor has gone.
  tz::MessageBoxAnswered HoldBox(uint64_t CLnmMonitorApp::*slot, std::function<void(int answer)> answered);
  // A dialer report (2004): the failure of a dial the tray asked for goes to the tray.
  void OnTrayDialReport(const CTzMessage& message);
  // The status word for a dial the tray asked for: a failure is said once the word has left
  // dialing.
  void OnTrayDialStatus();
  void SayTrayDialFailure();
  CMonitorTray::LinkState TrayState() const;
  // Ends the wait for the information record when it is over.
  void CheckInformation();
  // Ends it now (over, or a stop request): `done` runs once.
  void EndInformationWait();
  // Ends the program's event loop with `code`.
  void EndLoop(int code);

  std::unique_ptr<QObject> m_context;  // queued calls die with it
  std::unique_ptr<Listener> m_listener;

  std::unique_ptr<CEngineLink> m_link;
  uint64_t m_linksMade = 0;
  std::vector<std::unique_ptr<CEngineLink>> m_retired;
  std::unique_ptr<CMonitorSinkWnd> m_sink;
  std::unique_ptr<CTrayExtListenSocket> m_extServer;
  unsigned m_appPortFirst = kFirstAppPort;
  unsigned m_appPortLast = kLastAppPort;
  std::function<void(CLnmMonitorApp&)> m_openSheet;
  std::function<void(CLnmMonitorApp&)> m_openStatus;
  CMonitorTray m_tray;
  CMonitorPermissions m_permissions;
  CTzInformation m_information;
  int32_t m_status = link_status::kUnavailable;
  std::string m_programFolder;
  std::string m_connectionName;
  bool m_trayDial = false;           // the tray asked for the dial that runs or comes next
  bool m_trayDialSeen = false;       // the word has said dialing since the tray asked
  std::string m_trayDialLastReason;  // why the last try of that dial failed
  QTimer m_trayDialGivenUp;          // a failure the word never showed dialing for
  std::string m_trayDialFailure;
  uint32_t m_lastBytesReceived = 0;
  uint32_t m_lastBytesSent = 0;
  uint32_t m_lastTrafficTime = 0;
  bool m_sawTraffic = false;
  bool m_statisticsRequested = false;
  uint32_t m_lastStatisticsTime = 0;
  bool m_informationReceived = false;
  bool m_informationPending = false;
  int64_t m_informationStart = 0;
  QTimer m_informationTimer;
  std::function<void()> m_informationDone;
  tz::NamedMutex m_instanceMutex;
  std::vector<IEngineMessageSink*> m_messageSinks;
  QPointer<QWidget> m_openSheetWindow;
  QPointer<QWidget> m_openStatusWindow;

  // The boxes of which one at a time is open: the number of the one queued or shown, 0 for none.
  uint64_t m_boxesOpened = 0;
  uint64_t m_engineBoxOpen = 0;     // an engine's message box
  uint64_t m_disconnectAsking = 0;  // the question before a disconnect
  bool m_quitRequested = false;
  int m_exitCode = 0;
};
