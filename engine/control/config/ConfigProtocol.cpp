#include "engine/control/config/ConfigProtocol.h"

#include <QTimer>
#include <algorithm>
#include <cctype>
#include <deque>
#include <exception>
#include <limits>
#include <utility>

#include "common/records/ConfigCodes.h"
#include "common/records/DodEntry.h"
#include "common/records/ObjectMessage.h"
#include "common/records/Performance.h"
#include "common/records/VersionText.h"
#include "common/settings/PasswordText.h"
#include "engine/control/config/ConfigAdmission.h"
#include "engine/control/config/ProxyPart.h"
#include "engine/control/dialer/DialOnDemand.h"
#include "engine/control/lists/ConfigRecordList.h"
#include "engine/control/settings/EngineSettings.h"
#include "engine/control/settings/EngineStatistics.h"
#include "platform/core/Clock.h"
#include "platform/net/SocketError.h"

using namespace config_code;

namespace {

// The value names each section defines. A read names its value; a name that the section
// does not define is refused, so that a manager's read never creates a value.
constexpr const char* kSetupNames[] = {
    "SysAdminLine1",
    "SysAdminLine2",
    "SysAdminLine3",
    "Port",
    "AcceptIP",
    "AllowRemoteConfig",
    "EnableFiltering",
    "SysTrayEnableFiltering",
    "SysTrayEnablePrefetching",
    "SysTrayEnableSievemark",
    "DisplaySplash",
    "WarnOnExit",
    "RefreshDnsCache",
    "AskPasswordAtShutDown",
    "ForceIeProxy",
    "ShowSystemTrayIcon",
};
constexpr const char* kPrefetchNames[] = {
    "OkayToPrefetchAfter", "PrecacheDepth",       "FilterIgnoreCase", "MaxThreads",
    "PrefetchEnabled",     "MaxSocketsPerThread", "LoadTextOnly",
};
constexpr const char* kCacheNames[] = {
    "MemorySize", "DiskSize", "Folder", "Compare", "StoreIndexAfter", "CompMinutes", "AlwaysCheckIgnoreCase",
};
constexpr const char* kProxyNames[] = {
    "EnableProxy", "UseSameProxy", "ProxyName", "ProxyPort", "SecureProxyName", "SecureProxyPort",
};
constexpr const char* kDialNames[] = {
    "AutoDial", "DialTries", "IdleDisconnect", "DialSchedulerOnly", "Name",
    "UserID",   "Password",  "Domain",         "CallbackNumber",
};
constexpr const char* kSievemarkNames[] = {
    "BannedCategories", "CheckIP",      "EnableSievemark", "Running",        "IPRunning",        "VQPRO",
    "VQFileTime",       "VQIPFileTime", "ListServer",      "ProListTestUrl", "ListDownloadPage",
};
constexpr const char* kLoginNames[] = {"UserID", "Password"};

template <size_t N>
constexpr std::pair<const char* const*, size_t> Names(const char* const (&names)[N]) {
  return {names, N};
}

// Registry value names compare without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// No request of the protocol has a code above this; a message that starts with a larger
// number is no request and is dropped unanswered, like an unknown code.
constexpr uint32_t kHighestRequestCode = 1000;

// The decimal number at the start of `text` (digits only), saturated at 32 bits; none
// when it does not start with a digit.
bool LeadingNumber(std::string_view text, uint32_t* value, size_t* used = nullptr) {
  uint64_t number = 0;
  size_t i = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    if (number > std::numeric_limits<uint32_t>::max()) number = std::numeric_limits<uint32_t>::max();
    ++i;
  }
  if (used) *used = i;
  if (i == 0) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

// A section of settings read and written by name.
struct CConfigProtocol::ValueSection {
  int readCode;
  int replyCode;
  int writeCode;
  std::pair<const char* const*, size_t> names;
  std::string (CEngineSettings::*get)(const std::string&) const;
  void (CEngineSettings::*set)(const std::string&);
};

// One record list: its requests and the replies they bring.
struct CConfigProtocol::ListFamily {
  enum class Which {
    kSchedule,
    kSites,
    kPrefetchFilters,
    kIpMasks,
    kAlwaysCheckFilters,
    kFilterSites,
    kAdSites
  };
  Which which;
  int listCode;  // then add, change, delete: the three codes after it
  int listReply;
  int addReply;
  int changeReply;
  int deleteReply;
  int getDefaultCode;  // 0: no default record; the set request is the code after it
  int defaultReply;
};

// A manager's connection, with what it needs while the answer to its refused login waits:
// the answer and the timer that sends it, and what the manager sends meanwhile.
class CConfigProtocol::ManagerConnection final : public CConfigClientSocket {
 public:
  // A manager that sends more than this while it waits is dropped.
  static constexpr size_t kMaxHeldBytes = 1u << 20;

  ManagerConnection(CConfigListenSocket& server, CConfigProtocol& protocol)
      : CConfigClientSocket(server), m_protocol(protocol) {}

  // Messages are held while a refusal waits, and while held ones are being handled.
  bool HoldsMessages() const { return m_draining || (m_timer && m_timer->isActive()); }
  bool IsRefusalPending() const { return m_timer && m_timer->isActive(); }

  // False when the bound is passed.
  bool Hold(std::string_view payload) {
    if (m_heldBytes + payload.size() > kMaxHeldBytes) return false;
    m_heldBytes += payload.size();
    m_held.emplace_back(payload);
    return true;
  }

  void DelayRefusal(std::chrono::milliseconds delay, std::string reply) {
    if (!m_timer) {
      m_timer.reset(new QTimer);
      m_timer->setSingleShot(true);
      // A coarse timer may fire early; the answer must not.
      m_timer->setTimerType(Qt::PreciseTimer);
      QObject::connect(m_timer.get(), &QTimer::timeout, [this] { OnRefusalDue(); });
    }
    m_refusal = std::move(reply);
    m_timer->start(delay);
  }

  // The time this connection has to log in, from now; a login ends it.
  void StartGrace(std::chrono::milliseconds grace) {
    if (!m_grace) {
      m_grace.reset(new QTimer);
      m_grace->setSingleShot(true);
      // Only closes: posted, so nothing of this connection is freed under the timer.
      QObject::connect(m_grace.get(), &QTimer::timeout, [this] {
        if (!IsLoggedIn()) CloseLater(tz::kWsaeTimedOut);
      });
    }
    m_grace->start(grace);
  }
  void EndGrace() {
    if (m_grace) m_grace->stop();
  }

  // A handler of this connection runs further up the stack.
  int m_busy = 0;
  // The peer is this computer (set at admission; engine thread).
  bool m_local = false;

 private:
  // The timer goes with the connection, which its own timeout may free.
  struct TimerDeleter {
    void operator()(QTimer* timer) const {
      timer->stop();
      timer->deleteLater();
    }
  };

  void OnRefusalDue() {
    if (m_busy > 0) {
      m_timer->start(10);  // after the handler further up has returned
      return;
    }
    EnterHook();
    ++m_busy;
    m_protocol.Reply(*this, std::exchange(m_refusal, std::string()));
    m_draining = true;
    while (!IsClosing() && !IsRefusalPending() && !m_held.empty()) {
      const std::string payload = std::move(m_held.front());
      m_held.pop_front();
      m_heldBytes -= payload.size();
      m_protocol.Handle(*this, payload);
    }
    m_draining = false;
    --m_busy;
    LeaveHook();  // may free this connection: nothing after it
  }

  CConfigProtocol& m_protocol;
  std::unique_ptr<QTimer, TimerDeleter> m_timer;
  std::unique_ptr<QTimer, TimerDeleter> m_grace;
  std::string m_refusal;
  std::deque<std::string> m_held;
  size_t m_heldBytes = 0;
  bool m_draining = false;
};

CConfigProtocol::CConfigProtocol(CConfigHost& host) : m_host(host) {}

std::unique_ptr<CConfigClientSocket> CConfigProtocol::CreateClient(CConfigListenSocket& server) {
  return std::make_unique<ManagerConnection>(server, *this);
}

CConfigProtocol::~CConfigProtocol() = default;

bool CConfigProtocol::Open(unsigned port) {
  m_server = std::make_unique<CConfigListenSocket>(*this, std::string(), port, &m_host);
  return m_server->IsListening();
}

int CConfigProtocol::BroadcastSettingReply(int32_t replyCode, const std::string& name, int32_t value) {
  if (!m_server) return 0;
  return m_server->BroadcastText(std::to_string(replyCode) + " 1 + " + name + " " + std::to_string(value));
}

int CConfigProtocol::SendMessageBox(const std::string& text, unsigned style) {
  if (!m_server) return 0;
  return m_server->BroadcastText(std::to_string(kReplyMessageBox) + " " + std::to_string(style) + " + " +
                                 text);
}

bool CConfigProtocol::WakeLocalManager() {
  if (!m_server) return false;
  bool woken = false;
  m_server->ForEachClient([&](CConfigClientSocket& client) {
    if (woken || client.IsClosing() || !client.IsLoggedIn() || !m_host.IsLocalPeer(client.PeerAddress()))
      return;
    woken = client.Send(std::string(std::to_string(kReplyWake) + " 1 +") + '\0') > 0;
  });
  return woken;
}

// Every request on the proxy road is announced: the record is built only when some manager
// listens.
int CConfigProtocol::BroadcastToSubscribers(const CTzObject& record, int code, char mark,
                                            bool (CConfigClientSocket::*wants)() const) {
  if (!m_server) return 0;
  bool anyone = false;
  m_server->ForEachClient([&](CConfigClientSocket& client) { anyone = anyone || (client.*wants)(); });
  if (!anyone) return 0;
  return m_server->Broadcast(CObjectMessage::Build(code, record, mark),
                             [wants](const CConfigClientSocket& client) { return (client.*wants)(); });
}

int CConfigProtocol::BroadcastToRequestSubscribers(const CTzObject& record, int code, char mark) {
  if (!CConfigClientSocket::AnyWantsRequests()) return 0;
  return BroadcastToSubscribers(record, code, mark, &CConfigClientSocket::WantsRequests);
}

int CConfigProtocol::BroadcastToClientSubscribers(const CTzObject& record, int code, char mark) {
  if (!CConfigClientSocket::AnyWantsClientList()) return 0;
  return BroadcastToSubscribers(record, code, mark, &CConfigClientSocket::WantsClientList);
}

bool CConfigProtocol::AdmitPeer(CConfigClientSocket& client, const std::string& peerAddress) {
  if (!m_host.AdmitConfigPeer(peerAddress)) return false;
  const bool local = m_host.IsLocalPeer(peerAddress);
  // In the order they were accepted, so the first that may give way is the oldest.
  std::vector<CConfigAdmission::Peer> others;
  std::vector<CConfigClientSocket*> connections;
  m_server->ForEachClient([&](CConfigClientSocket& other) {
    if (&other == &client || other.IsClosing()) return;
    const auto* manager = dynamic_cast<const ManagerConnection*>(&other);
    CConfigAdmission::Peer peer;
    peer.local = manager != nullptr && manager->m_local;
    peer.sameAddress = !peer.local && other.PeerAddress() == peerAddress;
    peer.loggedIn = other.IsLoggedIn();
    others.push_back(peer);
    connections.push_back(&other);
  });
  if (!CConfigAdmission::HasSlot(local, CConfigAdmission::CountOf(others))) {
    const std::optional<size_t> yielding = CConfigAdmission::GivingWay(local, others);
    if (!yielding) return false;
    // Closing from now on, so it no longer counts; it goes once this accept is over.
    connections[*yielding]->CloseLater(tz::kWsaeConnAborted);
  }
  if (auto* manager = dynamic_cast<ManagerConnection*>(&client)) {
    manager->m_local = local;
    manager->StartGrace(m_loginGrace);
  }
  return true;
}

bool CConfigProtocol::MayReceiveBroadcast(const CConfigClientSocket& client) {
  return client.IsLoggedIn();
}

void CConfigProtocol::OnMessage(CConfigClientSocket& from, std::string_view payload) {
  auto* manager = dynamic_cast<ManagerConnection*>(&from);
  if (manager && manager->HoldsMessages()) {
    if (!manager->Hold(payload)) from.CloseLater();
    return;
  }
  Handle(from, payload);
}

void CConfigProtocol::Handle(CConfigClientSocket& from, std::string_view payload) {
  // The code and the argument text come from the header alone: an object message's record
  // bytes follow its zero byte and are never read as text.
  const std::string_view header = CObjectMessage::Header(payload);
  uint32_t code = 0;
  size_t used = 0;
  if (!LeadingNumber(header, &code, &used) || code > kHighestRequestCode) return;
  std::string_view argument = header.substr(used);
  while (!argument.empty() && argument.front() == ' ') argument.remove_prefix(1);
  if (!from.IsLoggedIn() && code != kUserId && code != kPassword) return;
  auto* manager = dynamic_cast<ManagerConnection*>(&from);
  if (manager) ++manager->m_busy;
  try {
    Dispatch(from, static_cast<int>(code), argument, payload);
  } catch (const std::exception&) {
    // A request that a list cannot take (its handles ran out, say) has no answer; the
    // connection and the engine go on.
  }
  if (manager) --manager->m_busy;
}

void CConfigProtocol::Dispatch(CConfigClientSocket& from, int code, std::string_view argument,
                               std::string_view payload) {
  if (HandleValue(from, code, argument) || HandleList(from, code, payload)) return;
  CProxyPart* proxy = m_host.GetProxyPart();
  switch (code) {
    case kUserId:
      OnUserId(from, argument);
      return;
    case kPassword:
      OnPassword(from, argument);
      return;
    case kSubscribeRequests:
      from.SetWantsRequests(true);
      if (proxy) {
        proxy->ForEachRequestInProgress(
            [&](const CTzObject& record) { ReplyObject(from, record, kReplyRequest); });
      }
      return;
    case kUnsubscribeRequests:
      from.SetWantsRequests(false);
      return;
    case kSubscribeClients:
      from.SetWantsClientList(true);
      if (proxy)
        proxy->ForEachClient([&](const CTzObject& record) { ReplyObject(from, record, kReplyClient); });
      return;
    case kUnsubscribeClients:
      from.SetWantsClientList(false);
      return;
    case kListPhoneBook:
      for (const CDodEntry& entry : m_host.DialOnDemand().ListPhoneBook()) {
        ReplyObject(from, entry, kReplyPhoneBookEntry);
      }
      return;
    case kGetDialEntry:
      ReplyObject(from, m_host.DialOnDemand().GetCurrentDialEntry(), kReplyDialEntry);
      return;
    case kSetDialEntry:
      if (auto entry = CObjectMessage::Receive<CDodEntry>(payload)) {
        ReplyObject(from, m_host.DialOnDemand().SetCurrentDialEntry(*entry), kReplyDialEntry);
      }
      return;
    case kClearCache:
    case kClearAndDeleteCache:
      if (proxy) proxy->ClearCache(code == kClearAndDeleteCache);
      return;
    case kCloseRequest:
      if (proxy) proxy->CloseRequestConnection(payload);
      return;
    case kCancelPrefetch:
      m_host.CancelPrefetchRequests();
      return;
    case kCancelScheduled:
      m_host.CancelScheduledRequests();
      return;
    case kGetPerformance: {
      CPerformance record;
      m_host.Statistics().FillPerformance(record, proxy ? proxy->CacheBytes() : 0);
      ReplyObject(from, record, kReplyPerformance);
      return;
    }
    case kResetCounters:
      m_host.Statistics().ResetCounters();
      return;
    case kGetAdListTime: {
      int64_t seconds = 0;
      if (proxy && proxy->GetAdListTime(&seconds)) {
        const uint32_t wire = static_cast<uint32_t>(std::clamp<int64_t>(seconds, 0, UINT32_MAX));
        Reply(from, std::to_string(kReplyAdListTime) + " " + std::to_string(wire));
      }
      return;
    }
    case kSetAdListTime: {
      if (!proxy) return;
      // The decimal number after the first blank is the time; without a blank it is now.
      const std::string_view header = CObjectMessage::Header(payload);
      const size_t blank = header.find(' ');
      int64_t seconds = tz::WallTime();
      if (blank != std::string_view::npos) {
        uint32_t number = 0;
        seconds = LeadingNumber(header.substr(blank + 1), &number) ? number : 0;
      }
      proxy->SetAdListTime(seconds);
      return;
    }
    default:
      return;  // unknown codes are ignored
  }
}

void CConfigProtocol::OnUserId(CConfigClientSocket& from, std::string_view text) {
  CConfigClientSocket::LoginState& login = from.Login();
  login.userId.assign(text);
  login.userIdReceived = true;
  CheckLogin(from);
}

void CConfigProtocol::OnPassword(CConfigClientSocket& from, std::string_view hexText) {
  CConfigClientSocket::LoginState& login = from.Login();
  const CSettingsStore& store = m_host.Settings().GetStore();
  login.password = DecodePasswordText(store.GetKeyText(kLoginKeyText), hexText);
  login.passwordReceived = true;
  CheckLogin(from);
}

void CConfigProtocol::CheckLogin(CConfigClientSocket& from) {
  CConfigClientSocket::LoginState& login = from.Login();
  if (!login.userIdReceived || !login.passwordReceived) return;
  const bool loggedIn = m_host.CheckConfigLogin(login.userId, login.password);
  const bool wasLoggedIn = from.IsLoggedIn();
  from.SetLoggedIn(loggedIn);
  if (auto* manager = dynamic_cast<ManagerConnection*>(&from)) {
    if (loggedIn) {
      manager->EndGrace();
    } else if (wasLoggedIn) {
      manager->StartGrace(m_loginGrace);
    }
  }
  // The received texts are not kept past their check.
  login = CConfigClientSocket::LoginState();
  std::string reply = std::to_string(kReplyLogin) + " 1 + " + (loggedIn ? "1" : "0") + " " + GetVersionText();
  if (loggedIn) {
    Reply(from, reply);
    return;
  }
  // A refusal that came at once would let a guesser try as fast as the engine answers.
  if (auto* manager = dynamic_cast<ManagerConnection*>(&from)) {
    manager->DelayRefusal(RefusalDelay(from.PeerAddress()), std::move(reply));
  } else {
    from.CloseLater();
  }
}

std::chrono::milliseconds CConfigProtocol::RefusalDelay(const std::string& peerAddress) {
  const auto now = std::chrono::steady_clock::now();
  if (m_lastRefusal.size() > 256)
    std::erase_if(m_lastRefusal, [now](const auto& entry) { return entry.second < now; });
  const auto slot = m_lastRefusal.try_emplace(peerAddress, now).first;
  const auto due = std::max(now, slot->second) + kRefusalDelay;
  slot->second = due;
  return std::chrono::ceil<std::chrono::milliseconds>(due - now);
}

bool CConfigProtocol::HandleValue(CConfigClientSocket& from, int code, std::string_view argument) {
  static const ValueSection kSections[] = {
      {kReadSetupValue, kReplySetupValue, kWriteSetupValue, Names(kSetupNames),
       &CEngineSettings::GetSetupSetting, &CEngineSettings::SetSetupSetting},
      {kReadPrefetchValue, kReplyPrefetchValue, kWritePrefetchValue, Names(kPrefetchNames),
       &CEngineSettings::GetPrefetchSetting, &CEngineSettings::SetPrefetchSetting},
      {kReadProxyValue, kReplyProxyValue, kWriteProxyValue, Names(kProxyNames),
       &CEngineSettings::GetProxySetting, &CEngineSettings::SetProxySetting},
      {kReadCacheValue, kReplyCacheValue, kWriteCacheValue, Names(kCacheNames),
       &CEngineSettings::GetCacheSetting, &CEngineSettings::SetCacheSetting},
      {kReadDialValue, kReplyDialValue, kWriteDialValue, Names(kDialNames), &CEngineSettings::GetDialSetting,
       &CEngineSettings::SetDialSetting},
      {kReadSievemarkValue, kReplySievemarkValue, kWriteSievemarkValue, Names(kSievemarkNames),
       &CEngineSettings::GetSievemarkSetting, &CEngineSettings::SetSievemarkSetting},
      {kReadLoginValue, kReplyLoginValue, kWriteLoginValue, Names(kLoginNames),
       &CEngineSettings::GetLoginSetting, &CEngineSettings::SetLoginSetting},
  };
  CEngineSettings& settings = m_host.Settings();
  for (const ValueSection& section : kSections) {
    if (code == section.writeCode) {
      (settings.*section.set)(std::string(argument));
      return true;
    }
    if (code != section.readCode) continue;
    // "<T><name>": the reply repeats the name as given.
    if (argument.size() < 2) return true;
    const std::string_view name = argument.substr(1);
    bool defined = false;
    for (size_t i = 0; i < section.names.second && !defined; ++i)
      defined = SameName(name, section.names.first[i]);
    if (!defined) return true;
    const std::string value = (settings.*section.get)(std::string(argument));
    Reply(from, std::to_string(section.replyCode) + " 1 + " + std::string(name) + " " + value);
    return true;
  }
  return false;
}

CConfigRecordList* CConfigProtocol::ListOf(const ListFamily& family) const {
  using Which = ListFamily::Which;
  CProxyPart* proxy = m_host.GetProxyPart();
  switch (family.which) {
    case Which::kSchedule:
      return m_host.ScheduleRecords();
    case Which::kSites:
      return m_host.SiteRecords();
    case Which::kIpMasks:
      return m_host.IPMaskRecords();
    case Which::kPrefetchFilters:
      return proxy ? proxy->PrefetchFilters() : nullptr;
    case Which::kAlwaysCheckFilters:
      return proxy ? proxy->AlwaysCheckFilters() : nullptr;
    case Which::kFilterSites:
      return proxy ? proxy->FilterSites() : nullptr;
    case Which::kAdSites:
      return proxy ? proxy->AdSites() : nullptr;
  }
  return nullptr;
}

bool CConfigProtocol::HandleList(CConfigClientSocket& from, int code, std::string_view payload) {
  using Which = ListFamily::Which;
  static const ListFamily kFamilies[] = {
      {Which::kSchedule, kListSchedule, kReplyScheduleItem, kReplyScheduleItem, kReplyScheduleChanged,
       kReplyScheduleDeleted, 0, 0},
      {Which::kSites, kListSites, kReplySite, kReplySite, kReplySiteChanged, kReplySiteDeleted, 0, 0},
      {Which::kPrefetchFilters, kListPrefetchFilters, kReplyPrefetchFilter, kReplyPrefetchFilter,
       kReplyPrefetchFilterChanged, kReplyPrefetchFilterDeleted, 0, 0},
      {Which::kIpMasks, kListIpMasks, kReplyIpMask, kReplyIpMask, kReplyIpMaskChanged, kReplyIpMaskDeleted, 0,
       0},
      {Which::kAlwaysCheckFilters, kListAlwaysCheckFilters, kReplyAlwaysCheckFilter, kReplyAlwaysCheckFilter,
       kReplyAlwaysCheckFilterChanged, kReplyAlwaysCheckFilterDeleted, 0, 0},
      {Which::kFilterSites, kListFilterSites, kReplyFilterSite, kReplyFilterSite, kReplyFilterSiteChanged,
       kReplyFilterSiteDeleted, kGetGlobalFilterSite, kReplyGlobalFilterSite},
      {Which::kAdSites, kListAdSites, kReplyAdSite, kReplyAdSite, kReplyAdSiteChanged, kReplyAdSiteDeleted,
       kGetDefaultAdSite, kReplyDefaultAdSite},
  };
  for (const ListFamily& family : kFamilies) {
    const bool isDefault =
        family.getDefaultCode != 0 && (code == family.getDefaultCode || code == family.getDefaultCode + 1);
    const bool isRun = family.which == Which::kSchedule && code == kRunScheduledItem;
    if (!isDefault && !isRun && (code < family.listCode || code > family.listCode + kDeleteAfterList))
      continue;
    CConfigRecordList* list = ListOf(family);
    CConfigListenSocket* server = from.Server();
    // An absent list answers nothing: no records to list, nowhere to keep a new one.
    if (!list || !server) return true;
    if (code == family.listCode) {
      list->ForEach([&](const CTzObject& record) { ReplyObject(from, record, family.listReply); });
      return true;
    }
    if (isDefault && code == family.getDefaultCode) {
      if (auto record = list->GetDefault()) ReplyObject(from, *record, family.defaultReply);
      return true;
    }
    std::unique_ptr<CTzObject> received = list->Receive(payload);
    if (!received) return true;  // the message names another class
    if (isRun) {
      if (auto stored = list->RunNow(*received)) server->BroadcastObject(*stored, kReplyScheduleChanged);
    } else if (isDefault) {
      if (auto stored = list->SetDefault(*received)) server->BroadcastObject(*stored, family.defaultReply);
    } else if (code == family.listCode + kAddAfterList) {
      if (auto stored = list->Add(std::move(received))) server->BroadcastObject(*stored, family.addReply);
    } else if (code == family.listCode + kChangeAfterList) {
      if (auto stored = list->Change(*received)) server->BroadcastObject(*stored, family.changeReply);
    } else {
      if (const uint32_t handle = list->Delete(received->GetObjectId())) {
        server->SendDeletion(nullptr, family.deleteReply, handle, list->DeletedClassName());
      }
    }
    return true;
  }
  return false;
}

void CConfigProtocol::Reply(CConfigClientSocket& to, const std::string& text) {
  if (CConfigListenSocket* server = to.Server()) server->SendText(&to, text);
}

void CConfigProtocol::ReplyObject(CConfigClientSocket& to, const CTzObject& record, int code) {
  if (CConfigListenSocket* server = to.Server()) server->SendObject(&to, record, code, '+');
}
