#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "LNM/LnmSettings.h"
#include "engine/control/shared/RecordHandles.h"
#include "platform/thread/MessageThread.h"

class CEngineSinkWnd;
class CIpRangeList;
class CMonitorListenSocket;
class CTzObject;

namespace tz {
class WindowMarker;
}

// The link engine's application object: it owns every component, creates them in
// Initialize and destroys them in ShutDown, in the engine's order. The engine thread is
// the host thread that loaded the library; Initialize, Run and ShutDown run on it, and
// everything the engine does runs there. PostShutDown is safe from any thread.
//
// The SNMP reader, the connection-sharing interface, the dialer thread and the satellite
// control have their places in the order below and are not part of this build yet: the
// engine then reports that it has no sharing library and no satellite control.
class CLnmEngineApp : private CLnmSettingsHooks {
 public:
  static constexpr char kWindowClass[] = "LNMEngine";
  static constexpr char kRangeFileName[] = "LNM.IpRanges";
  static constexpr char kLocalAddress[] = "127.0.0.1";

  static CLnmEngineApp& Instance();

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
  bool IsService() const { return m_service.load(); }

  // Every message box of the engine; shows nothing for a service.
  int ShowMessageBox(const std::string& text, unsigned style);

  CLnmSettings& Settings() { return m_settings; }
  CIpRangeList* IpRanges() { return m_ipRanges.get(); }
  CRecordHandles& Handles() { return m_handles; }
  CEngineSinkWnd* SinkWindow() const { return m_sinkWindow; }
  const std::string& GetRangeFilePath() const { return m_rangeFilePath; }
  const std::string& GetAppName() const { return m_appName; }
  bool IsInitializing() const { return m_initializing; }

  // The greeting's two feature flags.
  bool IsIcsBound() const { return false; }
  bool HasDirecPc() const { return false; }

  CMonitorListenSocket* MainSocket() const { return m_mainSocket.get(); }
  CMonitorListenSocket* LocalSocket() const { return m_localSocket.get(); }

  // Through both listening sockets, main first.
  int BroadcastText(const std::string& text);

  // The tick's care of the listening sockets: one that stopped listening is replaced.
  void KeepListeningSocketsUp();
  // Closes both listening sockets with their monitors and opens them again on the stored
  // address and port.
  void ReplaceListeningSockets();

  // Stop requests that never ask for confirmation: a local monitor's, the stop mutex's.
  void QuitWithoutWarning();
  bool PostQuitToEngineThread() { return m_engineThread.PostQuit(); }

 private:
  CLnmEngineApp();
  ~CLnmEngineApp();

  // Setting hooks.
  void ListeningAddressChanged() override;
  void AllowValueChanged(int code, int32_t value) override;

  void CreateMainSocket(bool failureMessage);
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

  bool m_initialized = false;
  bool m_initializing = false;
  bool m_shutDown = false;
  bool m_replacementPosted = false;
  std::atomic<bool> m_service{false};
  std::mutex m_windowLock;  // PostShutDown reads the sink window from any thread
};
