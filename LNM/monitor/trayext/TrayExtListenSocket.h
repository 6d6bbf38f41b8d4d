#pragma once

#include "LNM/monitor/trayext/MonitorTrayExtScope.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "LNM/monitor/trayext/TrayExtClientSocket.h"
#include "common/net/ConfigListenSocket.h"
#include "common/net/ConfigServerOwner.h"

// What the tray-menu extension asks of the monitor: the link's status word, and a dial or a
// hang-up a client asks for.
class ITrayExtOwner {
 public:
  virtual ~ITrayExtOwner() = default;
  virtual int32_t StatusWord() const = 0;
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
};

// The numbers of the tray-menu extension protocol: the first number of each text. The two
// directions are numbered apart: the same number means different things in each.
namespace tray_ext_codes {

// From a client.
inline constexpr int kName = 1;           // "1 <name>"
inline constexpr int kItem = 2;           // "2 <id> <flags> <text>"
inline constexpr int kClearItems = 3;     // "3": forget the rows sent so far
inline constexpr int kItemsComplete = 5;  // "5": every row is sent
inline constexpr int kAskStatus = 6;      // "6": the status word, please
inline constexpr int kConnect = 7;        // "7": dial
inline constexpr int kDisconnect = 8;     // "8": hang up

// To a client.
inline constexpr int kSendItems = 3;  // "3": send your rows
inline constexpr int kRunItem = 4;    // "4 <id>": the user chose this row
inline constexpr int kStatus = 6;     // "6 <word>": the link's status word

}  // namespace tray_ext_codes

// The tray-menu extension: local programs (the proxy engine above all) connect on
// 127.0.0.1, name themselves, hand over rows for the monitor's tray menu when asked, and
// hear the link's status word. At most kMaxClients at once. A client that comes when every
// place is taken gets the place of one that has never sent its rows: the oldest that has sent
// nothing at all, else the oldest that has sent no rows, so that idle connections cannot keep
// the engine's rows out of the menu; when every client has sent its rows, the newcomer is
// closed. What one client can make the monitor hold is bounded: its messages by the longest
// one the protocol has, its rows and name by their counts and lengths, its unread answers by
// a small queue.
//
// Texts both ways end with their zero byte. From a client: "1 <name>", "2 <id> <flags>
// <text>", "3" (clear), "5" (complete), "6" (status, please), "7" (connect), "8"
// (disconnect). To a client: "3" (send your rows), "4 <id>" (run this row), "6 <word>".
class CTrayExtListenSocket : public CConfigServerOwner, public CConfigListenSocket {
 public:
  static constexpr size_t kMaxClients = 20;

  CTrayExtListenSocket(ITrayExtOwner& owner, unsigned port);
  ~CTrayExtListenSocket() override;

  // Serial and name of each client, in the order they connected.
  std::vector<std::pair<uint64_t, std::string>> GetClients();
  // The names alone, in the same order, for a caller that lists who is connected. Kept though
  // nothing asks for them today: the tray menu goes by serial, so that a client that goes and
  // another that comes under its name are told apart.
  void GetClientNames(std::vector<std::string>& names);
  // Every client forgets its rows and is sent "3".
  void RequestItems();
  // Told whenever a client's rows may have become complete or gone (a "5" received, a
  // client that went), so that a menu waiting for them looks again. It is told from inside
  // the socket's own handling: it must only note, never build or show a menu there.
  void SetItemsNotice(std::function<void()> notice) { m_itemsNotice = std::move(notice); }
  // The client with `serial` can say no more about its rows: they are complete, or it has
  // gone (or is going).
  bool ItemsSettled(uint64_t serial);
  // "6 <word>" to one client, or to every client.
  void SendStatus(CConfigClientSocket* to = nullptr);
  // "4 <id>" to the client with `serial`; nothing when it has gone.
  bool SendItemCommand(uint64_t serial, int32_t id);
  CTrayExtClientSocket* FindClient(uint64_t serial);
  // What the server holds for its clients, all together (CTrayExtClientSocket::ClientBytes).
  size_t HeldBytes();

  // CConfigServerOwner
  std::unique_ptr<CConfigClientSocket> CreateClient(CConfigListenSocket& server) override;
  bool AdmitPeer(CConfigClientSocket& client, const std::string& peerAddress) override;
  void OnMessage(CConfigClientSocket& from, std::string_view payload) override;
  bool MayReceiveBroadcast(const CConfigClientSocket&) override { return true; }
  void OnFirstWritable(CConfigClientSocket& client) override;
  void OnClientClosed(CConfigClientSocket& client, int error) override;

  // The client's side of one message (tests feed it directly, too).
  void OnCommand(CTrayExtClientSocket& client, const std::string& text);

 private:
  void NoticeItems();

  ITrayExtOwner& m_owner;
  uint64_t m_nextSerial = 1;
  std::function<void()> m_itemsNotice;
};
