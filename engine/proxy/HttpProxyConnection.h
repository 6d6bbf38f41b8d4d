#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/proxy/HttpHeader.h"
#include "engine/proxy/HttpProxyConnectionBase.h"

class CHttpServerSocket;
class QObject;
class CProxyConnectionContext;

// One browser connection of the request path: each request the browser sends is read,
// stripped of its proxy and private lines, decided (tunnel, block verdicts, upstream proxy)
// and forwarded as HTTP/1.0 with "Connection: close" on a server-side socket, and the
// server's bytes go back to the browser, the bodies of text responses through the HTML
// filter. A CONNECT and a POST body are relayed raw in both directions.
//
// The engine answers itself with a 403 page (banned sites; this machine's own addresses for
// a browser on another machine; the proxy's own ports), a 503 page (a server that cannot
// be reached after the retries) and a 400 page (a request it cannot read).
//
// Lives on its connection thread like its base.
class CHttpProxyConnection : public CHttpProxyConnectionBase {
 public:
  // Connect errors that are retried, and how often.
  static constexpr uint32_t kMaxRetries = 3;
  // Reading from the server pauses while this much waits for the browser, and goes on once
  // it is down to the lower mark (checked every kDrainCheckMs).
  static constexpr size_t kPauseAboveBytes = 8u * 1024 * 1024;
  static constexpr size_t kResumeBelowBytes = 1u * 1024 * 1024;
  static constexpr int kDrainCheckMs = 5;

  CHttpProxyConnection(CProxyHost& host, CHttpProxyConnectionThread* thread,
                       CProxyConnectionContext& context);
  ~CHttpProxyConnection() override;

  int OnRequest(const char* data, int length, CHttpClientSocket& socket) override;
  bool IsPassThrough() const override { return m_passThrough; }
  // A fresh connection counts as busy until its first request came, so that the browser
  // side is not taken for finished before it has said anything.
  bool HasServerSocket() const override { return m_server != nullptr || m_awaitingRequest; }
  bool IsServerClosed() const override { return m_serverClosed; }
  void DeleteSockets() override;
  void OnClientSocketGone() override;

  // The request as it goes upstream: without "Proxy-Connection:" and every "Tz-" line, with
  // its own "Connection:" and "Keep-Alive:" lines replaced by "Connection: close", the version
  // HTTP/1.0 and, with `originForm`, the request target cut to its path. Bytes after the
  // header block (a POST body) are kept. Empty when the request line cannot be read.
  static std::string PrepareRequest(std::string_view block, bool originForm);

  // From the server-side socket.
  void OnServerConnected(CHttpServerSocket& socket, int error);
  void OnServerData(CHttpServerSocket& socket, const char* data, int length);
  void OnServerClosed(CHttpServerSocket& socket, int error);
  void OnServerSendFailed(CHttpServerSocket& socket, int error);
  void OnServerSwept(CHttpServerSocket& socket);

 protected:
  void OnDeleteRequested() override {}

 private:
  // Answers the browser with an engine page and lets the server side go.
  void AnswerWithPage(const std::string& response);
  void AnswerBadRequest();
  // The target decision: false when the request was answered here (blocked).
  bool DecideTarget();
  // A connect attempt to m_connectAddress:m_connectPort; false when it failed at once and
  // was reported.
  void ConnectToTarget();
  void HandleConnectFailure(int error);
  void ReportFailure(const char* format, int32_t kind, int error);
  // Lets the server socket go: no more reports; deleted at the next safe point.
  void ReleaseServer();
  void DropRetired();
  void SendToClient(std::string_view bytes);
  void ResumeWhenDrained();
  void AnnounceEnd();

  CProxyConnectionContext& m_context;
  std::unique_ptr<QObject> m_timerContext;  // this thread's timers; they die with it
  std::unique_ptr<CHttpServerSocket> m_server;
  std::vector<std::unique_ptr<CHttpServerSocket>> m_retired;

  CHttpHeader m_request;
  CHttpHeader m_response;      // the current response, with its chunk index and current chunk
  std::string m_heldResponse;  // the first chunk until its header block has ended
  std::string m_requestBytes;  // what goes upstream
  std::string m_clientAddress;
  std::string m_targetHost;  // host named by the request
  int32_t m_targetPort = 80;
  std::string m_connectAddress;  // dotted address connected to
  int32_t m_connectPort = 80;
  bool m_connect = false;      // a CONNECT request
  bool m_tunnelLocal = false;  // the engine opens the tunnel itself
  bool m_passThrough = false;  // browser bytes go to the server unchanged
  bool m_serverClosed = false;
  bool m_awaitingRequest = true;
  bool m_internal = false;
  uint32_t m_retries = 0;
  uint32_t m_announced = 0;  // the number the current request was announced under
};
