#pragma once

#include "engine/proxy/listeners/ProxyListenersScope.h"

#include <cstdint>
#include <memory>
#include <string>

#include "platform/thread/CriticalSection.h"

class CHttpHeader;
class CHttpListenSocket;
class CProxyHost;

// The proxy's listening sockets as the engine holds them: the main one on AcceptIP:Port
// (every local address when AcceptIP is empty) and, when AcceptIP names an address other
// than "127.0.0.1", a second one on 127.0.0.1:Port, where the engine's own fetches connect.
//
// Its lock is the engine's listening-socket lock: every operation holds it, so a close
// request never meets a socket that is being replaced. Open, Replace and Close run on the
// engine thread; IsListening and the close requests run on any thread.
class CProxyListeners {
 public:
  static constexpr uint32_t kReplaceDelayMs = 1000;
  static constexpr char kLocalAddress[] = "127.0.0.1";

  // `replaceDelayMs`: the pause between closing and re-creating on a change (tests shorten it).
  explicit CProxyListeners(CProxyHost& host, uint32_t replaceDelayMs = kReplaceDelayMs);
  // Close.
  ~CProxyListeners();
  CProxyListeners(const CProxyListeners&) = delete;
  CProxyListeners& operator=(const CProxyListeners&) = delete;

  // Start-up: creates the main socket (with a message box on failure) and, when AcceptIP
  // asks for it, the second one. Sockets that exist already are closed first.
  void Open(const std::string& acceptIp, int32_t port);
  // Port or AcceptIP changed: closes the second socket; when a main socket exists, closes it,
  // waits, creates it again on the new address and port (no message box) and the second one
  // when AcceptIP asks for it. Without a main socket nothing is created.
  void Replace(const std::string& acceptIp, int32_t port);
  // Shut-down: closes the main socket, then the second one, with their threads.
  void Close();

  // The main socket listens (the tray's "running").
  bool IsListening() const;
  // Number of sockets that exist (tests).
  int Count() const;

  // Close requests over both sockets (see CHttpListenSocket); the number posted.
  int CloseScheduledConnections();
  int ClosePrefetchConnections();
  int CloseRequestConnection(const CHttpHeader& request);

  // The sockets themselves, under Lock() (tests and the tray).
  CHttpListenSocket* Main() const { return m_main.get(); }
  CHttpListenSocket* Local() const { return m_local.get(); }
  tz::CriticalSection& Lock() const { return m_lock; }

  // True when AcceptIP asks for the second socket on 127.0.0.1.
  static bool NeedsLocalSocket(const std::string& acceptIp);

 private:
  void CreateLocked(const std::string& acceptIp, int32_t port, bool showError);

  CProxyHost& m_host;
  const uint32_t m_replaceDelayMs;
  mutable tz::CriticalSection m_lock;
  std::unique_ptr<CHttpListenSocket> m_main;
  std::unique_ptr<CHttpListenSocket> m_local;
};
