#pragma once

#include "LNM/core/LnmCoreScope.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "LNM/core/MonitorRequests.h"
#include "LNM/shared/DunPerf.h"
#include "common/net/ConfigListenSocket.h"
#include "common/net/ConfigServerOwner.h"

class CLnmEngineApp;
class CMonitorClientSocket;
class CTzObject;

// One listening socket of the link engine's monitor protocol with its connections:
// admission by address, the greeting and the frames; what a request does and who may make it
// is CMonitorRequests', to which it hands each request with the connection to answer.
// The engine has at most two, the main one on its configured address and a local one on
// 127.0.0.1; a broadcast through one reaches only that one's monitors.
//
// Everything runs on the engine thread, which made the socket.
class CMonitorListenSocket final : public CConfigServerOwner {
 public:
  // More monitors than this on one socket are refused.
  static constexpr size_t kMaxMonitors = 64;
  // Peers on the network need neither a login nor a right to connect: so that they cannot
  // lock this machine's monitors out, they leave this many of the slots to 127.0.0.1, and
  // one address holds at most kMaxMonitorsPerRemoteAddress of theirs.
  static constexpr size_t kLocalOnlySlots = 8;
  static constexpr size_t kMaxMonitorsPerRemoteAddress = 4;

  // Listens on `address` (every address when empty) and `port` with a backlog of 5. A port
  // outside 1..65535 is not listened on; the engine tells of a socket that does not listen.
  CMonitorListenSocket(CLnmEngineApp& app, const std::string& address, int32_t port);
  // Closes the socket and every connection.
  ~CMonitorListenSocket() override;
  CMonitorListenSocket(const CMonitorListenSocket&) = delete;
  CMonitorListenSocket& operator=(const CMonitorListenSocket&) = delete;

  bool IsListening() const { return m_server && m_server->IsListening(); }
  const std::string& Address() const { return m_address; }

  // To every monitor of this socket.
  int BroadcastText(std::string_view text);
  int BroadcastObject(const CTzObject& record, int code);
  // Why sharing stored as on does not run, as a box for `to` (every monitor without it) when
  // it may see the sharing configuration; nothing while sharing runs or is stored as off.
  void SendWhyNotShared(CConfigClientSocket* to);

  // Unless the link is up on a permanent connection, the counters now become the
  // baseline that this socket's statistics count from.
  void TakeBaseline();
  // The baseline's connect time: now less the default route's age.
  void RecomputeConnectTime();
  // The counters since the baseline, for request 1004.
  CDunPerf LinkStatistics();

  // The server's hooks.
  std::unique_ptr<CConfigClientSocket> CreateClient(CConfigListenSocket& server) override;
  bool AdmitPeer(CConfigClientSocket& client, const std::string& peerAddress) override;
  void OnMessage(CConfigClientSocket& from, std::string_view payload) override;
  bool MayReceiveBroadcast(const CConfigClientSocket&) override { return true; }

 private:
  class Replies;

  void SendGreeting(CConfigClientSocket& client);
  void SendNotice(CConfigClientSocket* to, int code, const std::string& value);
  // The link statistics of the interface that carries the default route: received, sent,
  // speed and the route's age.
  void ReadLinkStatistics(CDunPerf& record) const;

  CLnmEngineApp& m_app;
  CMonitorRequests m_requests;
  std::string m_address;
  std::unique_ptr<CConfigListenSocket> m_server;
  CDunPerf m_baseline;
};
