#include "TzOrrery/session/TzMachine.h"

#include <QCoreApplication>
#include <QDialog>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <string>
#include <utility>

#include "TzOrrery/session/HostAddress.h"
#include "TzOrrery/session/HostLookup.h"
#include "TzOrrery/session/TzMachineCatalogue.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryAppBase.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/client/TzMessage.h"
#include "common/client/TzMessageBoxes.h"
#include "common/records/TextFormat.h"
#include "common/settings/PasswordText.h"
#include "common/settings/SettingsStore.h"
#include "platform/core/Clock.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"

namespace {

// Carries a session to the event loop, which deletes it once control is back at the level
// where it was handed over.
class SessionCarrier : public QObject {
 public:
  explicit SessionCarrier(std::unique_ptr<CTzMachine> session) : m_session(std::move(session)) {}

 private:
  std::unique_ptr<CTzMachine> m_session;
};

}  // namespace

CTzMachine::CTzMachine(CTzOrreryAppBase& app, std::optional<std::string> serverName,
                       std::optional<std::string> serverAddress)
    : m_app(app), m_adDatabaseTime(static_cast<uint32_t>(tz::WallTime())) {
  m_topNodes = CreateMachineNodes(*this);
  if (serverName) {
    m_serverName = std::move(*serverName);
  } else {
    m_serverName = app.GetLocalHostName().empty() ? ReadLocalHostName() : app.GetLocalHostName();
  }
  m_port = static_cast<unsigned>(app.Settings().GetCurrentServerPort());
  if (serverAddress) {
    m_serverAddress = std::move(*serverAddress);
    m_socket = std::make_unique<CTzSocket>(*this, m_serverAddress, m_port);
    return;
  }
  // A name server that does not answer must not stop the window: the name is looked up on
  // a thread of its own, and the socket connects once the address is known.
  m_socket = std::make_unique<CTzSocket>(*this);
  m_lookup =
      std::make_unique<CHostLookup>(m_serverName, [this](const std::string& dotted) { OnLookedUp(dotted); });
  if (m_lookup->IsDone()) OnLookedUp(m_lookup->GetAddress());
}

CTzMachine::~CTzMachine() {
  // The wait goes first: nothing it posted or watches runs once the session is going.
  m_waitTimer.reset();
  m_guard.reset();
  m_lookup.reset();
  m_topNodes.clear();
  m_socket.reset();
}

void CTzMachine::DeleteLater(std::unique_ptr<CTzMachine> session) {
  if (!session) return;
  if (QCoreApplication::instance() == nullptr) return;  // session goes here, with no loop to run
  (new SessionCarrier(std::move(session)))->deleteLater();
}

void CTzMachine::OnLookedUp(const std::string& dotted) {
  m_serverAddress = dotted;
  if (dotted.empty()) {
    m_socket->Fail(FormatText(tz::LoadString(orrery_strings::kNameNotFound), {m_serverName}));
  } else {
    m_socket->StartConnect(dotted, m_port);
  }
  WakeWait();
}

void CTzMachine::EnterStage(Stage stage) {
  if (m_stageHook) m_stageHook(stage);
}

void CTzMachine::StartConnection(ConnectionEnd ended) {
  EnterStage(Stage::kConnecting);
  m_loginResult = 0;
  m_loginReplied = false;
  m_engineVersion.clear();
  m_versionsMatch = false;
  m_waitEnded = std::move(ended);
  m_waitState = WaitState::kConnecting;
  if (!m_waitTimer) {
    m_waitTimer = std::make_unique<QTimer>();
    m_waitTimer->setSingleShot(true);
    QObject::connect(m_waitTimer.get(), &QTimer::timeout, m_waitTimer.get(), [this] { OnWaitLimit(); });
  }
  // A quit ends every wait: the program is ending, and the caller keeps the engine from
  // holding up its next start.
  QObject::disconnect(m_quitWatch);
  m_quitWatch = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                                 m_waitTimer.get(), [this] { EndWait(1); });
  ArmWaitLimit(m_waitLimitMs);
  // The connect may have ended already (a connect refused at once).
  WakeWait();
}

void CTzMachine::CancelWait() {
  m_waitState = WaitState::kIdle;
  m_waitEnded = nullptr;
  if (m_waitTimer) m_waitTimer->stop();
  QObject::disconnect(m_quitWatch);
}

void CTzMachine::ArmWaitLimit(uint32_t limitMs) {
  m_waitTimer->stop();
  if (limitMs != 0) m_waitTimer->start(static_cast<int>(std::min<uint32_t>(limitMs, 0x7FFFFFFF)));
}

void CTzMachine::WakeWait() {
  if (m_waitState == WaitState::kIdle || m_lookPosted) return;
  m_lookPosted = true;
  QMetaObject::invokeMethod(
      m_waitTimer.get(),
      [this] {
        m_lookPosted = false;
        LookAgain();
      },
      Qt::QueuedConnection);
}

void CTzMachine::LookAgain() {
  switch (m_waitState) {
    case WaitState::kIdle:
      return;
    case WaitState::kConnecting:
      if (!m_socket->IsConnectDone() && !m_socket->IsClosed()) return;
      if (m_socket->IsClosed()) {
        EndWait(0);  // the socket has told the user already
      } else {
        Login();
      }
      return;
    case WaitState::kLoggingIn:
      if (!m_loginReplied && !m_socket->IsClosed()) return;
      if (m_loginReplied && m_loginResult != 0) {
        m_versionsMatch = CutVersion(m_app.GetVersionText()) == CutVersion(m_engineVersion);
      }
      EndWait(0);
      return;
  }
}

void CTzMachine::OnWaitLimit() {
  // What came in the same pass as the bound counts first.
  const WaitState before = m_waitState;
  LookAgain();
  if (m_waitState != before) return;
  if (m_waitState == WaitState::kConnecting) {
    m_socket->FailConnect();
  } else if (m_waitState == WaitState::kLoggingIn) {
    // An engine that took the connection and never answers: closed, with its own message.
    m_socket->Fail(tz::LoadString(orrery_strings::kLoginNotAnswered));
  }
  EndWait(0);
}

void CTzMachine::EndWait(int quit) {
  if (m_waitState == WaitState::kIdle) return;
  ConnectionEnd ended = std::move(m_waitEnded);
  CancelWait();
  // Last: the caller may show a box, and may hand the session over for deletion.
  if (ended) ended(quit);
}

void CTzMachine::Login() {
  const CManagerSettings& settings = m_app.Settings();
  const std::string userId = settings.GetCurrentServerUserID();
  const std::string hexText = EncodePasswordText(settings.GetLoginKeyText(), m_app.GetCurrentPassword());
  m_loginReplied = false;
  m_waitState = WaitState::kLoggingIn;
  EnterStage(Stage::kLoggingIn);
  SendText(std::to_string(config_code::kUserId) + " " + userId);
  SendText(std::to_string(config_code::kPassword) + " " + hexText);
  SendCode(config_code::kGetAdListTime);
  if (m_waitState != WaitState::kLoggingIn) return;
  ArmWaitLimit(m_loginWaitLimitMs);
  WakeWait();  // a send may have lost the connection
}

void CTzMachine::OnLoginReply(int32_t result, std::string versionText) {
  m_loginResult = result;
  m_engineVersion = std::move(versionText);
  m_loginReplied = true;
  WakeWait();
}

void CTzMachine::OnSocketLost() {
  WakeWait();
}

void CTzMachine::OnSocketWritable() {
  WakeWait();
}

CTzMachine::Outcome CTzMachine::GetOutcome() const {
  if (m_socket->IsClosed()) return Outcome::kConnectFailed;
  if (m_loginResult == 0) return Outcome::kLoginRefused;
  if (!m_versionsMatch) return Outcome::kVersionsDiffer;
  return Outcome::kReady;
}

CTzMachine::Outcome CTzMachine::ReportOutcome() const {
  const Outcome outcome = GetOutcome();
  OpenOutcomeMessage(outcome);
  return outcome;
}

void CTzMachine::OpenOutcomeMessage(Outcome outcome, std::function<void()> read) const {
  const auto answered = [read = std::move(read)](int) {
    if (read) read();
  };
  if (outcome == Outcome::kLoginRefused) {
    OpenManagerMessageBox(tz::LoadString(orrery_strings::kInvalidLogin), tz::kMbIconExclamation, answered);
  } else if (outcome == Outcome::kVersionsDiffer) {
    const std::string engine = CutVersion(m_engineVersion);
    const std::string manager = CutVersion(m_app.GetVersionText());
    OpenManagerMessageBox(FormatText(tz::LoadString(orrery_strings::kVersionsDiffer), {engine, manager}),
                          tz::kMbIconStop, answered);
  } else {
    answered(tz::kIdOk);
  }
}

int CTzMachine::SendText(const std::string& text) {
  return m_socket ? m_socket->SendText(text) : -1;
}

int CTzMachine::SendCode(int32_t code) {
  return m_socket ? m_socket->SendCode(code) : -1;
}

int CTzMachine::SendObjectMessage(const CTzObject& record, int32_t code) {
  return m_socket ? m_socket->SendObjectMessage(record, code) : -1;
}

void CTzMachine::Close() {
  if (m_socket) m_socket->CloseConnection();
  WakeWait();
}

bool CTzMachine::IsClosed() const {
  return !m_socket || m_socket->IsClosed();
}

CTzMachineItem* CTzMachine::GetTopNode(size_t index) const {
  return index < m_topNodes.size() ? m_topNodes[index].get() : nullptr;
}

namespace {

// Depth first, a node before its children; false once the session has gone (a handler
// that runs under a node's hint must not delete it, but the walk does not count on that).
bool HandToNode(CTzMachineItem& node, CTzMessage& message, const std::weak_ptr<void>& guard) {
  node.OnMessage(message);
  if (guard.expired()) return false;
  for (size_t i = 0; i < node.GetChildCount(); ++i) {
    if (!HandToNode(*node.GetChild(i), message, guard)) return false;
  }
  return true;
}

}  // namespace

void CTzMachine::HandToNodes(CTzMessage& message) {
  const std::weak_ptr<void> guard = Guard();
  for (const auto& node : m_topNodes) {
    if (!HandToNode(*node, message, guard)) return;
  }
}

bool CTzMachine::TakeSiteListRequest() {
  const bool first = m_siteListsNotRequested;
  m_siteListsNotRequested = false;
  return first;
}

CTzOrreryDoc& CTzMachine::GetDocument() const {
  return m_app.Document();
}

std::string CTzMachine::CutVersion(const std::string& version) {
  const size_t dot = version.rfind('.');
  return dot == std::string::npos ? version : version.substr(0, dot);
}

void CTzMachine::OnSocketMessage(CTzMessage& message) {
  switch (message.GetCode()) {
    case kReplyLogin: {
      // "<result> <version>"
      const std::string& text = message.GetText();
      int32_t result = 0;
      size_t pos = 0;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && result < 100000000) {
        result = result * 10 + (text[pos] - '0');
        ++pos;
      }
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
      OnLoginReply(result, pos < text.size() ? text.substr(pos + 1) : std::string());
      return;
    }
    case kNoticeComeForward:
      m_app.BringForward();
      return;
    case kNoticeMessageBox:
      if (*m_engineBoxBusy) return;  // one engine box at a time; later ones are dropped
      PostMessageBox(message.GetText(), message.GetId(), m_engineBoxBusy);
      return;
    case kReplyAdDatabaseTime:
      m_adDatabaseTime = message.GetId();
      return;
    default:
      GetDocument().UpdateAllViews(nullptr, kHintMessage, TzHintObject{&message, nullptr});
      return;
  }
}

// A value's text, its name (the longest is under 32 characters), the numbers and the blanks.
static_assert(CSettingsStore::kMaxStringLength + 64 < CTzMachine::kMaxValueReplyBytes);

uint32_t CTzMachine::MaxPayloadOf(int32_t code) const {
  namespace cc = config_code;
  switch (code) {
    case cc::kReplySetupValue:
    case cc::kReplyPrefetchValue:
    case cc::kReplyProxyValue:
    case cc::kReplyCacheValue:
    case cc::kReplyDialValue:
    case cc::kReplySievemarkValue:
    case cc::kReplyLoginValue:
      return kMaxValueReplyBytes;
    default:
      return CTzSocket::kMaxPayload;
  }
}

void CTzMachine::AddDialog(QDialog* dialog) {
  m_dialogs.erase(std::remove(m_dialogs.begin(), m_dialogs.end(), nullptr), m_dialogs.end());
  m_dialogs.emplace_back(dialog);
}

void CTzMachine::RejectDialogs() {
  // Each closes as cancelled: its handler takes nothing.
  std::vector<QPointer<QDialog>> dialogs;
  dialogs.swap(m_dialogs);
  for (const QPointer<QDialog>& dialog : dialogs) {
    if (dialog) dialog->reject();
  }
}
