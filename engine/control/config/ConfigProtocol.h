#pragma once

#include "engine/control/config/ControlConfigScope.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/net/ConfigListenSocket.h"
#include "common/net/ConfigServerOwner.h"
#include "engine/control/config/ConfigAdmission.h"
#include "engine/control/config/ConfigHost.h"

class CConfigRecordList;
class CTzObject;

// The engine's side of the configuration protocol: the configuration server on its port,
// the login, the requests of logged-in managers (settings by name, lists by record, the
// subscriptions and the single requests) and what the engine announces on its own.
//
// Admission. A peer is admitted by the engine's rule (remote configuration, this computer's
// addresses, the IP masks) and only while a slot is free for it (CConfigAdmission::HasSlot),
// or one that has not logged in gives way to it (CConfigAdmission::GivingWay). A connection
// has the login grace (CConfigAdmission::kLoginGrace) to log in; then it is closed.
//
// Receivers. An answer goes to the connection that asked. Everything else goes only to
// logged-in connections: broadcasts to all of them, the live views to those subscribed as
// well. Before login a connection may send only the user ID (42) and the password (43);
// every other request is ignored without an answer.
//
// Threads. The server, its connections and the handling of requests live on the engine
// thread, which made the object; requests run inside the connection's receive handling.
// The Broadcast and Send operations may be called from any thread while the object
// exists (the application object keeps it alive across them).
class CConfigProtocol final : public CConfigServerOwner {
 public:
  static constexpr std::chrono::milliseconds kRefusalDelay{1000};

  explicit CConfigProtocol(CConfigHost& host);
  ~CConfigProtocol() override;
  CConfigProtocol(const CConfigProtocol&) = delete;
  CConfigProtocol& operator=(const CConfigProtocol&) = delete;

  // Opens the configuration server on every local address and `port` (0: any free port),
  // reporting its steps to the host as errors. False when it does not
  // listen; the server then reaches no connection.
  bool Open(unsigned port);
  bool IsListening() const { return m_server && m_server->IsListening(); }
  // The port listened on.
  unsigned Port() const { return m_server ? m_server->Port() : 0; }
  CConfigListenSocket* Server() const { return m_server.get(); }
  // The time a connection has to log in (tests shorten it); for connections accepted later.
  void SetLoginGrace(std::chrono::milliseconds grace) { m_loginGrace = grace; }

  // A value reply "<code> 1 + <name> <value>" to every logged-in manager (the tray toggles).
  int BroadcastSettingReply(int32_t replyCode, const std::string& name, int32_t value);
  // "58 <style> + <text>": every logged-in manager shows the text in a message box.
  int SendMessageBox(const std::string& text, unsigned style);
  // "49 1 +" to the first logged-in manager connected from this computer; false when there
  // is none.
  bool WakeLocalManager();
  // An announcement of the live views, to the logged-in managers subscribed to them.
  int BroadcastToRequestSubscribers(const CTzObject& record, int code, char mark);
  int BroadcastToClientSubscribers(const CTzObject& record, int code, char mark);

  // The server's hooks.
  std::unique_ptr<CConfigClientSocket> CreateClient(CConfigListenSocket& server) override;
  bool AdmitPeer(CConfigClientSocket& client, const std::string& peerAddress) override;
  void OnMessage(CConfigClientSocket& from, std::string_view payload) override;
  bool MayReceiveBroadcast(const CConfigClientSocket& client) override;

 private:
  int BroadcastToSubscribers(const CTzObject& record, int code, char mark,
                             bool (CConfigClientSocket::*wants)() const);
  struct ValueSection;
  struct ListFamily;
  class ManagerConnection;

  // One message, held or not.
  void Handle(CConfigClientSocket& from, std::string_view payload);
  void Dispatch(CConfigClientSocket& from, int code, std::string_view argument, std::string_view payload);
  void OnUserId(CConfigClientSocket& from, std::string_view text);
  void OnPassword(CConfigClientSocket& from, std::string_view hexText);
  void CheckLogin(CConfigClientSocket& from);
  // How long the refusal of a login from `peerAddress` waits, from now.
  std::chrono::milliseconds RefusalDelay(const std::string& peerAddress);

  bool HandleValue(CConfigClientSocket& from, int code, std::string_view argument);
  bool HandleList(CConfigClientSocket& from, int code, std::string_view payload);
  CConfigRecordList* ListOf(const ListFamily& family) const;

  void Reply(CConfigClientSocket& to, const std::string& text);
  void ReplyObject(CConfigClientSocket& to, const CTzObject& record, int code);

  CConfigHost& m_host;
  // When the last refusal of each address is answered (engine thread).
  std::map<std::string, std::chrono::steady_clock::time_point> m_lastRefusal;
  std::chrono::milliseconds m_loginGrace = CConfigAdmission::kLoginGrace;
  std::unique_ptr<CConfigListenSocket> m_server;
};
