#include "LNM/core/MonitorListenSocket.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "LNM/core/EngineSinkWnd.h"
#include "LNM/core/IpRangeList.h"
#include "LNM/core/LnmEngineApp.h"
#include "LNM/core/LnmStrings.h"
#include "LNM/core/MonitorClientSocket.h"
#include "LNM/shared/IcsConf.h"
#include "LNM/shared/IpRange.h"
#include "LNM/shared/MonitorCodes.h"
#include "LNM/shared/TzInformation.h"
#include "common/dialer/RasDialer.h"
#include "common/dialer/SnmpMib.h"
#include "common/records/DodEntry.h"
#include "common/records/ObjectMessage.h"
#include "common/records/TextFormat.h"
#include "platform/core/Clock.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"

namespace {

namespace mc = monitor_codes;

constexpr char kLocalAddress[] = "127.0.0.1";
// The echo's reply text with its zero byte.
constexpr char kEchoText[] = "1007 1 +";
constexpr char kNoDialUpService[] = "no dial-up service is set up on this computer";
constexpr char kPhoneBookUnreadable[] = "the phone book cannot be read";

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

CMonitorListenSocket::CMonitorListenSocket(CLnmEngineApp& app, const std::string& address, int32_t port,
                                           bool failureMessage)
    : m_app(app), m_address(address), m_port(port) {
  if (port >= 1 && port <= 65535) {
    m_server = std::make_unique<CConfigListenSocket>(*this, address, static_cast<unsigned>(port));
  }
  if (!IsListening() && failureMessage) {
    m_app.ShowMessageBox(
        FormatText(tz::LoadString(lnm_strings::kMonitorListenFailed), {std::to_string(port)}),
        tz::kMbOk | tz::kMbIconStop);
  }
}

CMonitorListenSocket::~CMonitorListenSocket() = default;

int CMonitorListenSocket::BroadcastText(std::string_view text) {
  return m_server ? m_server->BroadcastText(text) : 0;
}

int CMonitorListenSocket::BroadcastObject(const CTzObject& record, int code) {
  return m_server ? m_server->BroadcastObject(record, code) : 0;
}

int CMonitorListenSocket::BroadcastDeletion(int code, uint32_t id, std::string_view className) {
  return m_server ? m_server->SendDeletion(nullptr, code, id, className) : 0;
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
    return MayRequest(static_cast<const CMonitorClientSocket&>(client), mc::kGetIcsConfiguration);
  };
  if (to == nullptr) {
    m_server->BroadcastText(box, maySee);
  } else if (maySee(*to)) {
    m_server->SendText(to, box);
  }
}

bool CMonitorListenSocket::MayRequest(const CMonitorClientSocket& from, int code) const {
  if (from.IsLocal()) return true;
  switch (code) {
    case mc::kGetSetupValue:
    case mc::kSetSetupValue:
    case mc::kListRanges:
    case mc::kAddRange:
    case mc::kChangeRange:
    case mc::kRemoveRange:
      return m_app.Settings().Get(LnmSetup::kAllowRemoteConfig) != 0;
    case mc::kLanTestEcho:
      return m_app.Settings().Get(LnmSetup::kAllowLanTest) != 0;
    case mc::kListPhoneBook:
    case mc::kGetDialEntry:
    case mc::kSetDialEntry:
    case mc::kGetDialValue:
    case mc::kSetDialValue:
      return m_app.Settings().Get(LnmSetup::kAllowConfigDialer) != 0;
    case mc::kDisconnect:
      return m_app.Settings().Get(LnmSetup::kAllowRemoteDisconnect) != 0;
    case mc::kGetIcsConfiguration:
    case mc::kSetIcsConfiguration:
      return m_app.Settings().Get(LnmSetup::kAllowConfigIcs) != 0;
    case mc::kQuitEngine:
      // The monitor sends it only to an engine on its own machine; no peer on the network
      // may stop the engine.
      return false;
    default:
      return true;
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
  if (!MayRequest(from, code)) return;
  try {
    Dispatch(from, code, std::string(argument), payload);
  } catch (const std::exception&) {
    // A request that cannot be carried out (the handles ran out, say) has no answer; the
    // connection and the engine go on.
  }
}

void CMonitorListenSocket::Dispatch(CMonitorClientSocket& from, int code, const std::string& argument,
                                    std::string_view payload) {
  CIpRangeList* ranges = m_app.IpRanges();
  switch (code) {
    case mc::kGetSetupValue: {
      const std::optional<std::string> value = m_app.Settings().GetSetupSetting(argument);
      if (value) SendNotice(&from, mc::kSetupValue, *value);
      return;
    }
    case mc::kSetSetupValue:
      m_app.Settings().SetSetupSetting(argument);
      return;
    case mc::kListRanges:
      if (ranges)
        ranges->ForEach([&](const CIpRange& range) { m_server->SendObject(&from, range, mc::kRange); });
      return;
    case mc::kAddRange: {
      std::unique_ptr<CIpRange> received = CConfigListenSocket::ReceiveObject<CIpRange>(payload);
      if (!received || !ranges) return;
      if (std::unique_ptr<CIpRange> stored = ranges->Add(std::move(received))) {
        m_server->BroadcastObject(*stored, mc::kRange);
      }
      return;
    }
    case mc::kChangeRange: {
      std::unique_ptr<CIpRange> received = CConfigListenSocket::ReceiveObject<CIpRange>(payload);
      if (!received || !ranges) return;
      if (std::unique_ptr<CIpRange> stored = ranges->Change(*received)) {
        m_server->BroadcastObject(*stored, mc::kRangeChanged);
      }
      return;
    }
    case mc::kRemoveRange: {
      std::unique_ptr<CIpRange> received = CConfigListenSocket::ReceiveObject<CIpRange>(payload);
      if (!received || !ranges) return;
      if (const uint32_t id = ranges->Remove(received->GetObjectId())) {
        m_server->SendDeletion(nullptr, mc::kRangeRemoved, id, received->GetClassName());
      }
      return;
    }
    case mc::kQuitEngine:
      m_app.QuitWithoutWarning();
      return;
    case mc::kListPhoneBook:
      SendPhoneBook(from);
      return;
    case mc::kGetDialEntry:
      SendDialEntry(from);
      return;
    case mc::kSetDialEntry: {
      std::unique_ptr<CDodEntry> entry = CConfigListenSocket::ReceiveObject<CDodEntry>(payload);
      if (!entry) return;
      // A page that could not list the phone book has no entry to choose: its empty name
      // would erase the entry, user and password this engine dials with, and the next dial
      // would take whatever entry comes first once the phone book reads again.
      std::vector<std::string> names;
      if (!entry->m_entryName.empty() || ListPhoneBook(&names, nullptr)) {
        m_app.SetDialEntry(entry->m_entryName, entry->m_userName, entry->m_password, entry->m_domain,
                           entry->m_callbackNumber);
      }
      SendDialEntry(from);
      return;
    }
    case mc::kGetDialValue: {
      const std::optional<std::string> value = m_app.GetDialSetting(argument);
      if (value) SendNotice(&from, mc::kDialValue, *value);
      return;
    }
    case mc::kSetDialValue:
      m_app.SetDialSetting(argument);
      return;
    case mc::kGetStatus:
      SendNotice(&from, mc::kStatus, std::to_string(m_app.GetStatusFlags()));
      return;
    case mc::kConnect:
      m_app.Dial();
      return;
    case mc::kDisconnect:
      // The hang-up may wait for the dialer while serving this thread's events: it runs
      // once this connection's handler has returned.
      if (CEngineSinkWnd* window = m_app.SinkWindow()) {
        QMetaObject::invokeMethod(
            window, [app = &m_app] { app->HangUp(); }, Qt::QueuedConnection);
      }
      return;
    case mc::kGetLinkStatistics:
      SendLinkStatistics(from);
      return;
    case mc::kGetConnectionName:
      m_server->SendText(&from, std::to_string(mc::kConnectionName) + " 0 + " + m_app.GetConnectionName());
      return;
    case mc::kLanTestEcho:
      ReplyEcho(from, payload.size());
      return;
    case mc::kGetIcsConfiguration:
      m_server->SendObject(&from, m_app.GetIcsConfiguration(), mc::kIcsConfiguration);
      return;
    case mc::kSetIcsConfiguration: {
      // A record past its bounds does not read and is ignored; the connection stays.
      std::unique_ptr<CIcsConf> conf = CConfigListenSocket::ReceiveObject<CIcsConf>(payload);
      if (conf) m_app.ApplyIcsConfiguration(*conf);
      return;
    }
    case mc::kGetInformation: {
      CTzInformation information;
      information.Fill();
      m_server->SendObject(&from, information, mc::kInformation);
      return;
    }
    default:
      return;
  }
}

void CMonitorListenSocket::ReplyEcho(CMonitorClientSocket& from, size_t length) {
  // As long as the request, and never shorter than the reply's own text.
  std::string reply(std::max(length, sizeof(kEchoText)), '\0');
  std::memcpy(reply.data(), kEchoText, sizeof(kEchoText) - 1);
  m_server->SendPayload(&from, reply);
}

bool CMonitorListenSocket::ListPhoneBook(std::vector<std::string>* names, std::string* why) const {
  const std::shared_ptr<CRasDialer> dialer = m_app.Dialer();
  // A description mended since it last failed to open is opened again: the list is the
  // phone book as it is now.
  if (dialer && dialer->GetEntryNames(*names, true)) return true;
  if (why != nullptr) {
    if (!dialer || (!dialer->IsRasLoaded() && !dialer->IsRasBroken())) {
      *why = kNoDialUpService;
    } else {
      *why = dialer->GetLastError();
    }
    if (why->empty()) *why = kPhoneBookUnreadable;
  }
  return false;
}

void CMonitorListenSocket::SendPhoneBook(CMonitorClientSocket& to) {
  std::vector<std::string> names;
  std::string why;
  if (!ListPhoneBook(&names, &why)) {
    // Told, so that a page shows why it lists nothing instead of an empty choice.
    m_server->SendText(&to, std::to_string(mc::kPhoneBookUnreadable) + " 1 + " + why);
    return;
  }
  const std::shared_ptr<CRasDialer> dialer = m_app.Dialer();
  for (const std::string& name : names) {
    CDodEntry entry;
    entry.m_entryName = name;
    std::string password;
    if (!dialer->GetEntryDialParams(name, &entry.m_userName, &password, &entry.m_domain,
                                    &entry.m_callbackNumber)) {
      entry = CDodEntry(name, "", "", "", "");
      password.clear();
    }
    // The phone book's password stays on this machine; whether there is one is told, since
    // the entry chosen without a password of its own dials with it.
    m_server->SendObject(&to, entry, mc::kPhoneBookEntry);
    m_server->SendText(
        &to, std::to_string(mc::kPhoneBookPassword) + (password.empty() ? " 0 + " : " 1 + ") + name);
  }
}

void CMonitorListenSocket::SendDialEntry(CMonitorClientSocket& to) {
  const std::string name = m_app.GetDialEntryName();
  const CLnmDialSettings::Values& dial = m_app.DialValues();
  const CDodEntry entry(name, dial.userId, std::string(), dial.domain, dial.callbackNumber);
  m_server->SendObject(&to, entry, mc::kDialEntry);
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

void CMonitorListenSocket::SendLinkStatistics(CMonitorClientSocket& to) {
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
  m_app.FillIcsStatistics(record.m_icsStats);
  m_server->SendObject(&to, record, mc::kLinkStatistics);
}
