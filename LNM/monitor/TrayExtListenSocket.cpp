/*
 * Serves the tray-menu extension's text protocol. A client's bytes reach OnMessage, are cut at the
 * zero byte, and OnCommand reads the leading number and either changes that client's rows or asks
 * the app to act. For a menu, RequestItems clears and asks the clients, then WaitForItems pumps
 * events until one client's rows are complete. Clients are named by serial and looked up again for
 * each use, because they may go whenever events run.
 */
#include "LNM/monitor/TrayExtListenSocket.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <climits>
#include <thread>

#include "LNM/monitor/LnmMonitorApp.h"

namespace {

// A decimal number at `*pos` (blanks before it and a sign allowed); malformed or past 32
// bits reads as 0. `*pos` moves past what was read.
int64_t ReadNumber(const std::string& text, size_t* pos) {
  size_t at = *pos;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  int64_t value = 0;
  bool digits = false;
  bool overflow = false;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    digits = true;
    // Digits past the limit are still stepped over, so the next field starts at the right place.
    // The limit is INT32_MAX + 1, which lets "-2147483648" through; a positive 2147483648 becomes
    // 0 at the last check.
    if (!overflow) value = value * 10 + (text[at] - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) overflow = true;
    ++at;
  }
  *pos = at;
  if (!digits || overflow) return 0;
  value = negative ? -value : value;
  return value < INT32_MIN || value > INT32_MAX ? 0 : value;
}

void SkipBlanks(const std::string& text, size_t* pos) {
  while (*pos < text.size() && text[*pos] == ' ') ++*pos;
}

}  // namespace

CTrayExtListenSocket::CTrayExtListenSocket(CLnmMonitorApp& app, unsigned port)
    : CConfigListenSocket(*this, "127.0.0.1", port), m_app(app) {}

CTrayExtListenSocket::~CTrayExtListenSocket() = default;

std::unique_ptr<CConfigClientSocket> CTrayExtListenSocket::CreateClient(CConfigListenSocket& server) {
  if (ClientCount() >= kMaxClients) return nullptr;
  // Serials count up from 1 and are not reused, so a serial kept from an earlier menu cannot hit a
  // later client. A refused connection uses none up.
  return std::make_unique<CTrayExtClientSocket>(server, m_nextSerial++);
}

bool CTrayExtListenSocket::AdmitPeer(CConfigClientSocket&, const std::string&) {
  return true;
}

void CTrayExtListenSocket::OnFirstWritable(CConfigClientSocket&) {
  // Null addresses every client, so those already connected hear the word again.
  SendStatus(nullptr);
}

void CTrayExtListenSocket::OnMessage(CConfigClientSocket& from, std::string_view payload) {
  // Stops at the first zero byte, or at the payload's end when there is none.
  const std::string text(payload.data(), strnlen(payload.data(), payload.size()));
  OnCommand(static_cast<CTrayExtClientSocket&>(from), text);
}

void CTrayExtListenSocket::OnCommand(CTrayExtClientSocket& client, const std::string& text) {
  size_t pos = 0;
  // "2 7 0 Open file" gives code 2, id 7, flags 0 and the text "Open file". A text without a
  // leading number reads as code 0 and is ignored.
  const int64_t code = ReadNumber(text, &pos);
  SkipBlanks(text, &pos);
  switch (code) {
    case 1:
      client.SetName(text.substr(pos));
      break;
    case 2: {
      const int64_t id = ReadNumber(text, &pos);
      SkipBlanks(text, &pos);
      const int64_t flags = ReadNumber(text, &pos);
      SkipBlanks(text, &pos);
      client.AddItem(static_cast<int32_t>(id), static_cast<uint32_t>(flags), text.substr(pos));
      break;
    }
    case 3:
      client.ClearItems();
      break;
    case 5:
      client.SetComplete();
      break;
    case 6:
      SendStatus(&client);
      break;
    case 7:
      m_app.Connect();
      break;
    case 8:
      m_app.Disconnect();
      break;
    default:
      break;
  }
}

std::vector<std::pair<uint64_t, std::string>> CTrayExtListenSocket::GetClients() {
  std::vector<std::pair<uint64_t, std::string>> clients;
  ForEachClient([&](CConfigClientSocket& client) {
    // The cast holds because CreateClient makes no other kind of client.
    auto& ext = static_cast<CTrayExtClientSocket&>(client);
    if (!ext.IsClosing()) clients.emplace_back(ext.Serial(), ext.Name());
  });
  return clients;
}

void CTrayExtListenSocket::GetClientNames(std::vector<std::string>& names) {
  for (const auto& client : GetClients()) names.push_back(client.second);
}

void CTrayExtListenSocket::RequestItems() {
  ForEachClient([](CConfigClientSocket& client) {
    static_cast<CTrayExtClientSocket&>(client).ClearItems();
    // Length 2 takes in the literal's zero byte, which ends a text on the wire.
    client.Send(std::string_view("3", 2));
  });
}

CTrayExtClientSocket* CTrayExtListenSocket::FindClient(uint64_t serial) {
  CTrayExtClientSocket* found = nullptr;
  ForEachClient([&](CConfigClientSocket& client) {
    auto& ext = static_cast<CTrayExtClientSocket&>(client);
    if (ext.Serial() == serial && !ext.IsClosing()) found = &ext;
  });
  return found;
}

std::optional<CMenuItemList> CTrayExtListenSocket::WaitForItems(
    uint64_t serial, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Looked up afresh in each round: the events pumped below may have removed the client.
    // Completeness is tested before the deadline, so rows that are ready are returned even when
    // time has run out.
    CTrayExtClientSocket* client = FindClient(serial);
    if (!client) return std::nullopt;
    if (client->ItemsComplete()) return client->Items();
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Keeps the loop from spinning when no events are waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CTrayExtListenSocket::SendStatus(CConfigClientSocket* to) {
  SendText(to, "6 " + std::to_string(m_app.Status()));
}

bool CTrayExtListenSocket::SendItemCommand(uint64_t serial, int32_t id) {
  CTrayExtClientSocket* client = FindClient(serial);
  if (!client) return false;
  return SendText(client, "4 " + std::to_string(id)) > 0;
}
