#include "LNM/core/MonitorListenSocket.h"

#include <exception>

#include "LNM/core/IpRangeList.h"
#include "LNM/core/LnmEngineApp.h"
#include "LNM/core/MonitorClientSocket.h"
#include "LNM/shared/MonitorCodes.h"
#include "common/dialer/SnmpMib.h"
#include "common/records/ObjectMessage.h"
#include "platform/core/Clock.h"
#include "platform/core/MessageBox.h"

namespace {

namespace mc = monitor_codes;

constexpr char kLocalAddress[] = "127.0.0.1";

// The request code at the start of a header: its decimal digits, at most nine of them.
bool ReadCode(std::string_view header, int* code, size_t* used) {
  size_t n = 0;
  int value = 0;
  while (n < header.size() && n < 9 && header[n] >= '0' && header[n] <= '9') {
    value = value * 10 + (header[n] - '0');
    ++n;
  }
  if (n == 0 || (n < header.size() && header[n] >= '0' && header[n] <= '9')) return false;
  *code = value;
  *used = n;
  return true;
}

}  // namespace

// Answers through the socket's server, to the connection that asked or to all of it.
class CMonitorListenSocket::Replies final : public IMonitorReplies {
 public:
  Replies(CMonitorListenSocket& socket, CMonitorClientSocket& from) : m_socket(socket), m_from(from) {}

  void SendText(const std::string& text) override { m_socket.m_server->SendText(&m_from, text); }
  void SendPayload(std::string_view payload) override { m_socket.m_server->SendPayload(&m_from, payload); }
  void SendObject(const CTzObject& record, int code) override {
    m_socket.m_server->SendObject(&m_from, record, code);
  }
  void BroadcastObject(const CTzObject& record, int code) override {
    m_socket.m_server->BroadcastObject(record, code);
  }
  void BroadcastDeletion(int code, uint32_t id, std::string_view className) override {
    m_socket.m_server->SendDeletion(nullptr, code, id, className);
  }
  CDunPerf LinkStatistics() override { return m_socket.LinkStatistics(); }

 private:
  CMonitorListenSocket& m_socket;
  CMonitorClientSocket& m_from;
};

CMonitorListenSocket::CMonitorListenSocket(CLnmEngineApp& app, const std::string& address, int32_t port)
    : m_app(app), m_requests(app), m_address(address) {
  if (port >= 1 && port <= 65535) {
    m_server = std::make_unique<CConfigListenSocket>(*this, address, static_cast<unsigned>(port));
  }
}

CMonitorListenSocket::~CMonitorListenSocket() = default;

int CMonitorListenSocket::BroadcastText(std::string_view text) {
  return m_server ? m_server->BroadcastText(text) : 0;
}

int CMonitorListenSocket::BroadcastObject(const CTzObject& record, int code) {
  return m_server ? m_server->BroadcastObject(record, code) : 0;
}

std::unique_ptr<CConfigClientSocket> CMonitorListenSocket::CreateClient(CConfigListenSocket& server) {
  return std::make_unique<CMonitorClientSocket>(server);
}

bool CMonitorListenSocket::AdmitPeer(CConfigClientSocket& client, const std::string& peerAddress) {
  // The new connection is counted already.
  if (m_server->ClientCount() > kMaxMonitors) return false;
  // Only the loopback address itself is this machine: another 127.x peer is treated as a
  // remote one, which is the stricter choice.
  const bool local = peerAddress == kLocalAddress;
  if (!local) {
    const CIpRangeList* ranges = m_app.IpRanges();
    if (!ranges || !ranges->IsAdmitted(peerAddress)) return false;
    size_t remote = 0;
    size_t sameAddress = 0;
    m_server->ForEachClient([&](CConfigClientSocket& other) {
      const auto& monitor = static_cast<const CMonitorClientSocket&>(other);
      if (&other == &client || other.IsClosing() || monitor.IsLocal()) return;
      ++remote;
      if (other.PeerAddress() == peerAddress) ++sameAddress;
    });
    if (remote >= kMaxMonitors - kLocalOnlySlots || sameAddress >= kMaxMonitorsPerRemoteAddress) return false;
  }
  static_cast<CMonitorClientSocket&>(client).SetLocal(local);
  // Queued before the connection is writable, so nothing the engine sends can come first.
  SendGreeting(client);
  return true;
}

void CMonitorListenSocket::SendNotice(CConfigClientSocket* to, int code, const std::string& value) {
  m_server->SendText(to, std::to_string(code) + " 1 + " + value);
}

void CMonitorListenSocket::SendGreeting(CConfigClientSocket& client) {
  const CLnmSettings& settings = m_app.Settings();
  for (LnmSetup which :
       {LnmSetup::kAllowConfigDialer, LnmSetup::kAllowConfigIcs, LnmSetup::kAllowRemoteConfig,
        LnmSetup::kAllowLanTest, LnmSetup::kAllowAdvanced, LnmSetup::kAllowRemoteDisconnect}) {
    SendNotice(&client, CLnmSettings::NoticeOf(which), std::to_string(settings.Get(which)));
  }
  SendNotice(&client, mc::kIcsBound, m_app.IsIcsBound() ? "1" : "0");
  SendNotice(&client, mc::kDirecPcPresent, m_app.HasDirecPc() ? "1" : "0");
  // A monitor that comes after sharing failed to start hears of it as well.
  SendWhyNotShared(&client);
}

void CMonitorListenSocket::SendWhyNotShared(CConfigClientSocket* to) {
  const std::string text = m_app.IcsFailureText();
  if (text.empty() || !m_server) return;
  const std::string box =
      std::to_string(mc::kMessageBox) + " " + std::to_string(tz::kMbIconExclamation) + " + " + text;
  const auto maySee = [this](const CConfigClientSocket& client) {
    return m_requests.MayRequest(mc::kGetIcsConfiguration,
                                 static_cast<const CMonitorClientSocket&>(client).IsLocal());
  };
  if (to == nullptr) {
    m_server->BroadcastText(box, maySee);
  } else if (maySee(*to)) {
    m_server->SendText(to, box);
  }
}

void CMonitorListenSocket::OnMessage(CConfigClientSocket& client, std::string_view payload) {
  auto& from = static_cast<CMonitorClientSocket&>(client);
  // The code and the text come from the header alone: an object message's record bytes
  // follow its zero byte and are never read as text.
  const std::string_view header = CObjectMessage::Header(payload);
  int code = 0;
  size_t used = 0;
  if (!ReadCode(header, &code, &used)) return;
  std::string_view argument = header.substr(used);
  while (!argument.empty() && argument.front() == ' ') argument.remove_prefix(1);
  if (!m_requests.MayRequest(code, from.IsLocal())) return;
  try {
    Replies replies(*this, from);
    m_requests.Handle(code, std::string(argument), payload, replies);
  } catch (const std::exception&) {
    // A request that cannot be carried out (the handles ran out, say) has no answer; the
    // connection and the engine go on.
  }
}

void CMonitorListenSocket::ReadLinkStatistics(CDunPerf& record) const {
  // The dial-up counters of older systems have no source here: the counters come from the
  // interface that carries the default route.
  record.m_bytesReceived = 0;
  record.m_bytesSent = 0;
  record.m_speed = 0;
  record.m_routeAge = 0;
  CSnmpMib* snmp = m_app.Snmp();
  if (snmp == nullptr) return;
  const CSnmpInterfaceRow* row = snmp->GetDefaultRouteRow(false);
  // An empty description: the route's interface has no row.
  if (row == nullptr || row->m_description.empty()) return;
  record.m_bytesReceived = row->m_inOctets;
  record.m_bytesSent = row->m_outOctets;
  record.m_speed = row->m_speed;
  record.m_routeAge = row->m_routeAge;
}

void CMonitorListenSocket::TakeBaseline() {
  if (m_app.GetAnnouncedStatus() & link_status::kOnline) return;
  ReadLinkStatistics(m_baseline);
}

void CMonitorListenSocket::RecomputeConnectTime() {
  const int64_t now = tz::WallTime();
  m_baseline.m_connectTime = now;
  CSnmpMib* snmp = m_app.Snmp();
  if (snmp == nullptr) return;
  const CSnmpInterfaceRow* row = snmp->GetDefaultRouteRow(false);
  if (row != nullptr && !row->m_description.empty()) m_baseline.m_connectTime = now - row->m_routeAge;
}

CDunPerf CMonitorListenSocket::LinkStatistics() {
  CDunPerf record;
  ReadLinkStatistics(record);
  // 32-bit counters: the unsigned difference is right across one wrap of the system's.
  record.m_bytesReceived -= m_baseline.m_bytesReceived;
  record.m_bytesSent -= m_baseline.m_bytesSent;
  // The speed is the link's own: a baseline taken while the link is down has none.
  record.m_connectTime = m_baseline.m_connectTime;
  record.m_connectionName = m_app.GetConnectionName();
  if (m_baseline.m_connectTime > record.m_timeStamp) {
    RecomputeConnectTime();
    record.m_connectTime = m_baseline.m_connectTime;
    record.m_timeStamp = tz::WallTime();
  }
  return record;
}
