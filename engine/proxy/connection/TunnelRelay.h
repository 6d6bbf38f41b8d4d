#pragma once

#include "engine/proxy/connection/ProxyConnectionScope.h"

#include <cstdint>
#include <memory>
#include <string>

#include "engine/proxy/tunnel/TunnelSplice.h"

class CHttpClientSocket;
class CHttpServerSocket;

// A tunnel's two directions once they carry bulk: each gets a pipe of its own (a read came
// back full) and moves by its pump, run from either socket's notices, until its stream
// slows down (CTunnelSplice::kBulkBytes); one that never does goes on copying through the
// sockets and costs no pipe. The relay pauses and resumes the sockets' reads for flow
// control; the connection counts the bytes and ends the server side when a pump says so.
//
// Used on its connection's thread only.
class CTunnelRelay {
 public:
  bool IsToBrowser() const { return m_toBrowser != nullptr; }
  bool IsFromBrowser() const { return m_toServer != nullptr; }
  bool IsActive() const { return IsToBrowser() || IsFromBrowser(); }

  // Opens a direction's pipe; false when the system has none to give (the direction copies).
  bool OpenFromBrowser();
  bool OpenToBrowser();

  // What a pump moved, and whether its destination failed (with `error`).
  struct Pumped {
    uint64_t moved = 0;
    bool destinationFailed = false;
    int error = 0;
  };
  // Needs IsToBrowser. What was queued for the browser (the tunnel's first answer, what was
  // copied before the splice) goes first: the browser's send notice brings the pump back.
  Pumped PumpToBrowser(CHttpServerSocket& server, CHttpClientSocket& browser);
  // Needs IsFromBrowser. What the server socket still has queued goes first.
  Pumped PumpToServer(CHttpClientSocket& browser, CHttpServerSocket& server);

  // Ends both directions: what the server sent that is still in the pipe toward the browser
  // is appended to `rest`. False when neither was open.
  bool End(std::string& rest);

 private:
  std::unique_ptr<CTunnelSplice> m_toBrowser;
  std::unique_ptr<CTunnelSplice> m_toServer;
};
