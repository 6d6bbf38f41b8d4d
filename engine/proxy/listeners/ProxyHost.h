#pragma once

#include "engine/proxy/listeners/ProxyListenersScope.h"

#include <cstdint>
#include <memory>
#include <string>

#include "common/net/LiveSocketList.h"

class CHttpProxyConnectionBase;
class CInternalPeers;
class CHttpProxyConnectionThread;

// What the proxy's listening sockets, connection threads and browser-side sockets need of
// the engine, so that they can run (and be tested) without the whole application object.
// The engine's proxy part implements it over CTzEngineApp.
//
// ReportError, OnListenFailure and CreateConnection are called on the engine thread or a
// connection thread; the rest from any thread. None of them is called under the pool lock.
class CProxyHost {
 public:
  virtual ~CProxyHost() = default;

  // The host's error callback (error kinds 0, 2, 3 and 4 come from here).
  virtual void ReportError(int32_t kind, int32_t code, const std::string& text) = 0;
  // A listening socket does not listen: `text` is the formatted failure message. With
  // `showBox` it goes to an error message box (silent for a service); it always goes to
  // the connected managers as a message box of style 16.
  virtual void OnListenFailure(const std::string& text, bool showBox) = 0;
  // The IP-mask admission test of a browser's dotted address.
  virtual bool IsBrowserAllowed(const std::string& dotted) = 0;
  // The engine's shutting-down flag.
  virtual bool IsShuttingDown() const = 0;
  // A new connection for a browser that `thread` is about to accept; null refuses it.
  // Called on that thread.
  virtual std::unique_ptr<CHttpProxyConnectionBase> CreateConnection(CHttpProxyConnectionThread& thread) = 0;
  // The registry of the engine's own fetch sockets, which tells an admitted browser whose
  // private fields may be read. It outlives every socket of the host.
  virtual CInternalPeers& InternalPeers() = 0;
  // The live lists the host's sockets join: every one of them (the idle sweep's), and the
  // browser-side ones (the client list's and the requests in progress). They outlive every
  // socket of the host.
  virtual CLiveSocketList& ManagedSockets() = 0;
  virtual CLiveSocketList& BrowserSockets() = 0;
};
