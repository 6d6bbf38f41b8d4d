#pragma once

#include "LNM/monitor/MonitorScope.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LNM/monitor/TrayExtClientSocket.h"
#include "common/net/ConfigListenSocket.h"
#include "common/net/ConfigServerOwner.h"

class CLnmMonitorApp;

// The tray-menu extension: local programs (the proxy engine above all) connect on
// 127.0.0.1, name themselves, hand over rows for the monitor's tray menu when asked, and
// hear the link's status word. At most kMaxClients at once; more are closed.
//
// Texts both ways end with their zero byte. From a client: "1 <name>", "2 <id> <flags>
// <text>", "3" (clear), "5" (complete), "6" (status, please), "7" (connect), "8"
// (disconnect). To a client: "3" (send your rows), "4 <id>" (run this row), "6 <word>".
class CTrayExtListenSocket : public CConfigServerOwner, public CConfigListenSocket {
 public:
  static constexpr size_t kMaxClients = 20;
  // One wait for all clients' rows, from the click.
  static constexpr std::chrono::milliseconds kWaitLimit{1000};

  CTrayExtListenSocket(CLnmMonitorApp& app, unsigned port);
  ~CTrayExtListenSocket() override;

  // Serial and name of each client, in the order they connected.
  std::vector<std::pair<uint64_t, std::string>> GetClients();
  void GetClientNames(std::vector<std::string>& names);
  // Every client forgets its rows and is sent "3".
  void RequestItems();
  // Pumps the thread's events until the client with `serial` has sent "5", has gone, or
  // `deadline` has passed; a copy of its rows when they are complete.
  std::optional<CMenuItemList> WaitForItems(uint64_t serial, std::chrono::steady_clock::time_point deadline);
  // "6 <word>" to one client, or to every client.
  void SendStatus(CConfigClientSocket* to = nullptr);
  // "4 <id>" to the client with `serial`; nothing when it has gone.
  bool SendItemCommand(uint64_t serial, int32_t id);
  CTrayExtClientSocket* FindClient(uint64_t serial);

  // CConfigServerOwner
  std::unique_ptr<CConfigClientSocket> CreateClient(CConfigListenSocket& server) override;
  bool AdmitPeer(CConfigClientSocket& client, const std::string& peerAddress) override;
  void OnMessage(CConfigClientSocket& from, std::string_view payload) override;
  bool MayReceiveBroadcast(const CConfigClientSocket&) override { return true; }
  void OnFirstWritable(CConfigClientSocket& client) override;

  // The client's side of one message (tests feed it directly, too).
  void OnCommand(CTrayExtClientSocket& client, const std::string& text);

 private:
  CLnmMonitorApp& m_app;
  uint64_t m_nextSerial = 1;
};
