/*
 * Speaks the tray-menu protocol with local programs: OnMessage turns a frame into text, and
 * OnCommand changes the client's stored rows or calls the owner. A menu round starts with
 * RequestItems, which empties the rows and asks for new ones; a "5" or a closed connection then
 * raises the notice, and ItemsSettled tells whether a given client is done. Later steps name a
 * client by serial and look it up again, because a connection may end between any two of them.
 */
#include "LNM/monitor/trayext/TrayExtListenSocket.h"

#include <climits>
#include <cstring>

#include "platform/net/SocketError.h"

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
    if (!overflow) value = value * 10 + (text[at] - '0');
    // The limit is 2147483648, one past INT32_MAX, so that -2147483648 can still be read. Past it,
    // adding stops before int64_t could overflow, but the digits are still consumed and the next
    // field starts in the right place.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) overflow = true;
    ++at;
  }
  *pos = at;
  if (!digits || overflow) return 0;
  value = negative ? -value : value;
  // 2147483648 without a minus sign gets this far and is turned into 0 here.
  return value < INT32_MIN || value > INT32_MAX ? 0 : value;
}

void SkipBlanks(const std::string& text, size_t* pos) {
  while (*pos < text.size() && text[*pos] == ' ') ++*pos;
}

}  // namespace

// The object is its own owner; CConfigServerOwner is the first base, so it is already constructed
// when the listening socket receives the reference.
CTrayExtListenSocket::CTrayExtListenSocket(ITrayExtOwner& owner, unsigned port)
    : CConfigListenSocket(*this, "127.0.0.1", port), m_owner(owner) {}

CTrayExtListenSocket::~CTrayExtListenSocket() = default;

std::unique_ptr<CConfigClientSocket> CTrayExtListenSocket::CreateClient(CConfigListenSocket& server) {
  std::vector<CTrayExtClientSocket*> clients;  // in the order they came
  ForEachClient([&](CConfigClientSocket& client) {
    // A client told to yield may still be listed, so closing ones are left out and neither fill a
    // place nor get picked twice.
    if (!client.IsClosing()) clients.push_back(&static_cast<CTrayExtClientSocket&>(client));
  });
  if (clients.size() >= kMaxClients) {
    const auto first = [&clients](bool (CTrayExtClientSocket::*shown)() const) -> CTrayExtClientSocket* {
      for (CTrayExtClientSocket* client : clients) {
        if (!(client->*shown)()) return client;
      }
      return nullptr;
    };
    CTrayExtClientSocket* yielding = first(&CTrayExtClientSocket::HasSpoken);
    // This flag outlasts ClearItems, so a client that is resending its rows keeps its place. If
    // all 20 have spoken and only the third and ninth never completed their rows, the third
    // yields.
    if (!yielding) yielding = first(&CTrayExtClientSocket::HasSentRows);
    if (!yielding) return nullptr;
    // Closing from now on, so it no longer counts; it goes once this accept is over.
    yielding->CloseLater(tz::kWsaeConnAborted);
  }
  return std::make_unique<CTrayExtClientSocket>(server, m_nextSerial++);
}

bool CTrayExtListenSocket::AdmitPeer(CConfigClientSocket&, const std::string&) {
  return true;
}

void CTrayExtListenSocket::OnFirstWritable(CConfigClientSocket&) {
  SendStatus(nullptr);
}

void CTrayExtListenSocket::OnMessage(CConfigClientSocket& from, std::string_view payload) {
  // The length is bounded by the payload, so a frame without a zero byte is taken whole; bytes
  // after the first zero are ignored.
  const std::string text(payload.data(), strnlen(payload.data(), payload.size()));
  OnCommand(static_cast<CTrayExtClientSocket&>(from), text);
}

void CTrayExtListenSocket::OnCommand(CTrayExtClientSocket& client, const std::string& text) {
  client.NoteMessage();
  size_t pos = 0;
  const int64_t code = ReadNumber(text, &pos);
  SkipBlanks(text, &pos);
  namespace codes = tray_ext_codes;
  switch (code) {
    case codes::kName:
      client.SetName(text.substr(pos));
      break;
    case codes::kItem: {
      const int64_t id = ReadNumber(text, &pos);
      SkipBlanks(text, &pos);
      const int64_t flags = ReadNumber(text, &pos);
      SkipBlanks(text, &pos);
      // "2 5 8 Open log" gives id 5, flags 8 and the text "Open log", inner blank included.
      // ReadNumber has already limited both numbers to 32 bits, so the casts lose nothing. A
      // refused row is dropped without an answer to the client.
      client.AddItem(static_cast<int32_t>(id), static_cast<uint32_t>(flags), text.substr(pos));
      break;
    }
    case codes::kClearItems:
      client.ClearItems();
      break;
    case codes::kItemsComplete:
      client.SetComplete();
      // Comes after SetComplete, so whoever is told already finds the rows complete.
      NoticeItems();
      break;
    case codes::kAskStatus:
      SendStatus(&client);
      break;
    case codes::kConnect:
      m_owner.Connect();
      break;
    case codes::kDisconnect:
      m_owner.Disconnect();
      break;
    // Text without a leading number reads as code 0 and ends here, yet the client already counts
    // as having spoken.
    default:
      break;
  }
}

std::vector<std::pair<uint64_t, std::string>> CTrayExtListenSocket::GetClients() {
  std::vector<std::pair<uint64_t, std::string>> clients;
  ForEachClient([&](CConfigClientSocket& client) {
    auto& ext = static_cast<CTrayExtClientSocket&>(client);
    if (!ext.IsClosing()) clients.emplace_back(ext.Serial(), ext.Name());
  });
  return clients;
}

void CTrayExtListenSocket::GetClientNames(std::vector<std::string>& names) {
  for (const auto& client : GetClients()) names.push_back(client.second);
}

void CTrayExtListenSocket::RequestItems() {
  const std::string text = std::to_string(tray_ext_codes::kSendItems);
  ForEachClient([&text](CConfigClientSocket& client) {
    // Cleared before asking, so ItemsSettled cannot answer from the previous round's "5".
    static_cast<CTrayExtClientSocket&>(client).ClearItems();
    // With its zero byte, as every text of the protocol.
    client.Send(std::string_view(text.c_str(), text.size() + 1));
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

size_t CTrayExtListenSocket::HeldBytes() {
  size_t bytes = 0;
  ForEachClient([&](CConfigClientSocket& client) {
    // Closing clients are counted too, unlike in GetClients, because they hold their bytes until
    // they are removed.
    bytes += static_cast<CTrayExtClientSocket&>(client).ClientBytes();
  });
  return bytes;
}

bool CTrayExtListenSocket::ItemsSettled(uint64_t serial) {
  const CTrayExtClientSocket* client = FindClient(serial);
  return client == nullptr || client->ItemsComplete();
}

void CTrayExtListenSocket::OnClientClosed(CConfigClientSocket&, int) {
  NoticeItems();
}

void CTrayExtListenSocket::NoticeItems() {
  // A copy: the one told may set another notice.
  const std::function<void()> notice = m_itemsNotice;
  if (notice) notice();
}

void CTrayExtListenSocket::SendStatus(CConfigClientSocket* to) {
  SendText(to, std::to_string(tray_ext_codes::kStatus) + ' ' + std::to_string(m_owner.StatusWord()));
}

bool CTrayExtListenSocket::SendItemCommand(uint64_t serial, int32_t id) {
  CTrayExtClientSocket* client = FindClient(serial);
  if (!client) return false;
  return SendText(client, std::to_string(tray_ext_codes::kRunItem) + ' ' + std::to_string(id)) > 0;
}
