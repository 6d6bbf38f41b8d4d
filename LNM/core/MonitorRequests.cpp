#include "LNM/core/MonitorRequests.h"

#include <QMetaObject>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

#include "LNM/core/EngineSinkWnd.h"
#include "LNM/core/IpRangeList.h"
#include "LNM/core/LnmEngineApp.h"
#include "LNM/shared/DunPerf.h"
#include "LNM/shared/IcsConf.h"
#include "LNM/shared/IpRange.h"
#include "LNM/shared/MonitorCodes.h"
#include "LNM/shared/TzInformation.h"
#include "common/dialer/RasDialer.h"
#include "common/net/ConfigListenSocket.h"
#include "common/records/DodEntry.h"

namespace {

namespace mc = monitor_codes;

// The echo's reply text with its zero byte.
constexpr char kEchoText[] = "1007 1 +";
constexpr char kNoDialUpService[] = "no dial-up service is set up on this computer";
constexpr char kPhoneBookUnreadable[] = "the phone book cannot be read";

}  // namespace

const CMonitorRequests::Handler* CMonitorRequests::Find(int code) {
  using R = CMonitorRequests;
  constexpr Remote kAnyone = Remote::kAnyone;
  constexpr Remote kRight = Remote::kWithRight;
  // The right of a request that needs none is never read.
  constexpr LnmSetup kNone = LnmSetup::kAllowRemoteConfig;
  static const Handler kHandlers[] = {
      {mc::kGetSetupValue, kRight, LnmSetup::kAllowRemoteConfig, &R::GetSetupValue},
      {mc::kSetSetupValue, kRight, LnmSetup::kAllowRemoteConfig, &R::SetSetupValue},
      {mc::kListRanges, kRight, LnmSetup::kAllowRemoteConfig, &R::ListRanges},
      {mc::kAddRange, kRight, LnmSetup::kAllowRemoteConfig, &R::AddRange},
      {mc::kChangeRange, kRight, LnmSetup::kAllowRemoteConfig, &R::ChangeRange},
      {mc::kRemoveRange, kRight, LnmSetup::kAllowRemoteConfig, &R::RemoveRange},
      // The monitor sends it only to an engine on its own machine; no peer on the network
      // may stop the engine.
      {mc::kQuitEngine, Remote::kNobody, kNone, &R::QuitEngine},
      {mc::kListPhoneBook, kRight, LnmSetup::kAllowConfigDialer, &R::ListPhoneBook},
      {mc::kGetDialEntry, kRight, LnmSetup::kAllowConfigDialer, &R::GetDialEntry},
      {mc::kSetDialEntry, kRight, LnmSetup::kAllowConfigDialer, &R::SetDialEntry},
      {mc::kGetDialValue, kRight, LnmSetup::kAllowConfigDialer, &R::GetDialValue},
      {mc::kSetDialValue, kRight, LnmSetup::kAllowConfigDialer, &R::SetDialValue},
      {mc::kGetStatus, kAnyone, kNone, &R::GetStatus},
      {mc::kConnect, kAnyone, kNone, &R::Connect},
      {mc::kDisconnect, kRight, LnmSetup::kAllowRemoteDisconnect, &R::Disconnect},
      {mc::kGetLinkStatistics, kAnyone, kNone, &R::GetLinkStatistics},
      {mc::kGetConnectionName, kAnyone, kNone, &R::GetConnectionName},
      {mc::kLanTestEcho, kRight, LnmSetup::kAllowLanTest, &R::LanTestEcho},
      {mc::kGetIcsConfiguration, kRight, LnmSetup::kAllowConfigIcs, &R::GetIcsConfiguration},
      {mc::kSetIcsConfiguration, kRight, LnmSetup::kAllowConfigIcs, &R::SetIcsConfiguration},
      {mc::kGetInformation, kAnyone, kNone, &R::GetInformation},
  };
  const auto found = std::find_if(std::begin(kHandlers), std::end(kHandlers),
                                  [code](const Handler& h) { return h.code == code; });
  return found == std::end(kHandlers) ? nullptr : found;
}

bool CMonitorRequests::MayRequest(int code, bool local) const {
  if (local) return true;
  const Handler* handler = Find(code);
  if (handler == nullptr) return true;
  switch (handler->remote) {
    case Remote::kAnyone:
      return true;
    case Remote::kNobody:
      return false;
    case Remote::kWithRight:
      return m_app.Settings().Get(handler->right) != 0;
  }
  return false;
}

void CMonitorRequests::Handle(int code, const std::string& argument, std::string_view payload,
                              IMonitorReplies& replies) {
  if (const Handler* handler = Find(code)) (this->*handler->handle)(Request{argument, payload, replies});
}

void CMonitorRequests::SendNotice(IMonitorReplies& to, int code, const std::string& value) {
  to.SendText(std::to_string(code) + " 1 + " + value);
}

void CMonitorRequests::GetSetupValue(const Request& request) {
  const std::optional<std::string> value = m_app.Settings().GetSetupSetting(request.argument);
  if (value) SendNotice(request.replies, mc::kSetupValue, *value);
}

void CMonitorRequests::SetSetupValue(const Request& request) {
  m_app.Settings().SetSetupSetting(request.argument);
}

void CMonitorRequests::ListRanges(const Request& request) {
  if (CIpRangeList* ranges = m_app.IpRanges())
    ranges->ForEach([&](const CIpRange& range) { request.replies.SendObject(range, mc::kRange); });
}

void CMonitorRequests::AddRange(const Request& request) {
  std::unique_ptr<CIpRange> received = CConfigListenSocket::ReceiveObject<CIpRange>(request.payload);
  CIpRangeList* ranges = m_app.IpRanges();
  if (!received || !ranges) return;
  if (std::unique_ptr<CIpRange> stored = ranges->Add(std::move(received)))
    request.replies.BroadcastObject(*stored, mc::kRange);
}

void CMonitorRequests::ChangeRange(const Request& request) {
  std::unique_ptr<CIpRange> received = CConfigListenSocket::ReceiveObject<CIpRange>(request.payload);
  CIpRangeList* ranges = m_app.IpRanges();
  if (!received || !ranges) return;
  if (std::unique_ptr<CIpRange> stored = ranges->Change(*received))
    request.replies.BroadcastObject(*stored, mc::kRangeChanged);
}

void CMonitorRequests::RemoveRange(const Request& request) {
  std::unique_ptr<CIpRange> received = CConfigListenSocket::ReceiveObject<CIpRange>(request.payload);
  CIpRangeList* ranges = m_app.IpRanges();
  if (!received || !ranges) return;
  if (const uint32_t id = ranges->Remove(received->GetObjectId()))
    request.replies.BroadcastDeletion(mc::kRangeRemoved, id, received->GetClassName());
}

void CMonitorRequests::QuitEngine(const Request&) {
  m_app.QuitWithoutWarning();
}

bool CMonitorRequests::ReadPhoneBook(std::vector<std::string>* names, std::string* why) const {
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

void CMonitorRequests::ListPhoneBook(const Request& request) {
  std::vector<std::string> names;
  std::string why;
  if (!ReadPhoneBook(&names, &why)) {
    // Told, so that a page shows why it lists nothing instead of an empty choice.
    request.replies.SendText(std::to_string(mc::kPhoneBookUnreadable) + " 1 + " + why);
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
    request.replies.SendObject(entry, mc::kPhoneBookEntry);
    request.replies.SendText(std::to_string(mc::kPhoneBookPassword) + (password.empty() ? " 0 + " : " 1 + ") +
                             name);
  }
}

void CMonitorRequests::SendDialEntry(IMonitorReplies& to) {
  const std::string name = m_app.GetDialEntryName();
  const CLnmDialSettings::Values& dial = m_app.DialValues();
  const CDodEntry entry(name, dial.userId, std::string(), dial.domain, dial.callbackNumber);
  to.SendObject(entry, mc::kDialEntry);
}

void CMonitorRequests::GetDialEntry(const Request& request) {
  SendDialEntry(request.replies);
}

void CMonitorRequests::SetDialEntry(const Request& request) {
  std::unique_ptr<CDodEntry> entry = CConfigListenSocket::ReceiveObject<CDodEntry>(request.payload);
  if (!entry) return;
  // A page that could not list the phone book has no entry to choose: its empty name would
  // erase the entry, user and password this engine dials with, and the next dial would take
  // whatever entry comes first once the phone book reads again.
  std::vector<std::string> names;
  if (!entry->m_entryName.empty() || ReadPhoneBook(&names, nullptr)) {
    m_app.SetDialEntry(entry->m_entryName, entry->m_userName, entry->m_password, entry->m_domain,
                       entry->m_callbackNumber);
  }
  SendDialEntry(request.replies);
}

void CMonitorRequests::GetDialValue(const Request& request) {
  const std::optional<std::string> value = m_app.GetDialSetting(request.argument);
  if (value) SendNotice(request.replies, mc::kDialValue, *value);
}

void CMonitorRequests::SetDialValue(const Request& request) {
  m_app.SetDialSetting(request.argument);
}

void CMonitorRequests::GetStatus(const Request& request) {
  SendNotice(request.replies, mc::kStatus, std::to_string(m_app.GetStatusFlags()));
}

void CMonitorRequests::Connect(const Request&) {
  m_app.Dial();
}

void CMonitorRequests::Disconnect(const Request&) {
  // The hang-up may wait for the dialer while serving this thread's events: it runs once
  // this connection's handler has returned.
  if (CEngineSinkWnd* window = m_app.SinkWindow()) {
    QMetaObject::invokeMethod(
        window, [app = &m_app] { app->HangUp(); }, Qt::QueuedConnection);
  }
}

void CMonitorRequests::GetLinkStatistics(const Request& request) {
  CDunPerf record = request.replies.LinkStatistics();
  m_app.FillIcsStatistics(record.m_icsStats);
  request.replies.SendObject(record, mc::kLinkStatistics);
}

void CMonitorRequests::GetConnectionName(const Request& request) {
  request.replies.SendText(std::to_string(mc::kConnectionName) + " 0 + " + m_app.GetConnectionName());
}

void CMonitorRequests::LanTestEcho(const Request& request) {
  // As long as the request, and never shorter than the reply's own text.
  std::string reply(std::max(request.payload.size(), sizeof(kEchoText)), '\0');
  std::memcpy(reply.data(), kEchoText, sizeof(kEchoText) - 1);
  request.replies.SendPayload(reply);
}

void CMonitorRequests::GetIcsConfiguration(const Request& request) {
  request.replies.SendObject(m_app.GetIcsConfiguration(), mc::kIcsConfiguration);
}

void CMonitorRequests::SetIcsConfiguration(const Request& request) {
  // A record past its bounds does not read and is ignored; the connection stays.
  std::unique_ptr<CIcsConf> conf = CConfigListenSocket::ReceiveObject<CIcsConf>(request.payload);
  if (conf) m_app.ApplyIcsConfiguration(*conf);
}

void CMonitorRequests::GetInformation(const Request& request) {
  CTzInformation information;
  information.Fill();
  request.replies.SendObject(information, mc::kInformation);
}
