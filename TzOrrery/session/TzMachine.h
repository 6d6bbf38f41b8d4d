#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMetaObject>
#include <QPointer>

#include "common/client/TzSocket.h"
#include "common/records/ConfigCodes.h"

class CHostLookup;
class CTzMachineItem;
class CTzMessage;
class CTzObject;
class CTzOrreryAppBase;
class CTzOrreryDoc;
class QDialog;
class QTimer;

// The manager's session with one proxy engine: it owns the connection and the seven
// top-level nodes of the engine's tree, logs in, checks that the engine's version matches
// the manager's, carries the nodes' and pages' requests, and handles the few messages that
// are the manager's own (36 login, 49 come forward, 58 message box, 66 ad-database time);
// every other message goes to the document's views as kHintMessage, and the tree hands it
// to the nodes (HandToNodes).
//
// The connect and the login are states of the session, driven by the socket's notices and
// bounded by a timer; the window goes on running meanwhile, and the caller is told once
// how they ended.
//
// Lifetime: the session is deleted only from the event loop (DeleteLater), never inside its
// handlers, a box or a wait. A dialog or box run over it holds its guard and ends with 0 once
// it has gone; the connect and login wait does not: its `ended` is not called then.
class CTzMachine : public CTzSocketOwner {
 public:
  // Bound of each of the connect and login waits: an engine that does not answer a connect
  // (a silent SYN is retried for minutes) is given up as unreachable, one that accepts and
  // does not answer the login as mute.
  static constexpr uint32_t kWaitLimitMs = 30000;

  // What the session waits for, as the window shows it.
  enum class Stage {
    kConnecting,  // the name's lookup and the connect
    kLoggingIn,
  };

  // Replies and notices that the session handles itself.
  static constexpr int32_t kReplyLogin = config_code::kReplyLogin;
  static constexpr int32_t kNoticeComeForward = config_code::kReplyWake;
  static constexpr int32_t kNoticeMessageBox = config_code::kReplyMessageBox;
  static constexpr int32_t kReplyAdDatabaseTime = config_code::kReplyAdListTime;

  // The longest value reply an engine sends, "<code> 1 + <name> <value>": a value is a
  // number or a text of at most CSettingsStore::kMaxStringLength characters, behind a short
  // name. A longer one loses the connection before it is held.
  static constexpr uint32_t kMaxValueReplyBytes = 4096;

  enum class Outcome {
    kReady,
    kConnectFailed,  // the connect failed or timed out, or the connection was lost
    kLoginRefused,
    kVersionsDiffer,
  };

  // The engine by name (this computer's host name when none is given) and address (the
  // first address the name resolves to when none is given). Connects to the port of the
  // newest saved engine: at once to a dotted address, else once the name has been looked up
  // off this thread (a name that does not resolve closes the session with a message naming
  // it).
  CTzMachine(CTzOrreryAppBase& app, std::optional<std::string> serverName = std::nullopt,
             std::optional<std::string> serverAddress = std::nullopt);
  ~CTzMachine() override;
  CTzMachine(const CTzMachine&) = delete;
  CTzMachine& operator=(const CTzMachine&) = delete;

  // Deletes the session from the event loop, once the handlers, boxes and waits that run
  // now have returned.
  static void DeleteLater(std::unique_ptr<CTzMachine> session);

  // Told once how the connect and the login ended: 1 when the program was asked to quit
  // meanwhile (it is ending), else 0; then GetOutcome tells how it went.
  using ConnectionEnd = std::function<void(int quit)>;
  // Waits for the connection, then logs in, without blocking: `ended` is called from the
  // event loop once the login's reply came, the connection failed or was lost, a bound
  // passed, or a quit came. It is not called after CancelWait, nor once the session has gone.
  void StartConnection(ConnectionEnd ended);
  // Whether the connect or the login is being waited for.
  bool IsWaiting() const { return m_waitState != WaitState::kIdle; }
  // Ends the wait without telling its caller (who ends it itself).
  void CancelWait();
  void OnLoginReply(int32_t result, std::string versionText);

  Outcome GetOutcome() const;
  // Opens the message of a refused login or a version mismatch (from the event loop, after
  // the connect and login), and returns the outcome.
  Outcome ReportOutcome() const;
  // The message of a refused login or a version mismatch; nothing for the other outcomes.
  // For a caller that closes the connection before it tells the user. `read` runs once the
  // user has answered the box (at once when there is none): what follows the message, such
  // as asking for another login, comes after it.
  void OpenOutcomeMessage(Outcome outcome, std::function<void()> read = {}) const;

  int SendText(const std::string& text);
  int SendCode(int32_t code);
  int SendObjectMessage(const CTzObject& record, int32_t code);
  // Closes the connection; the session counts as closed from now on.
  void Close();
  bool IsClosed() const;

  size_t GetTopNodeCount() const { return m_topNodes.size(); }
  CTzMachineItem* GetTopNode(size_t index) const;
  // Every node sees the message, a node before its children, depth first, in tree order.
  void HandToNodes(CTzMessage& message);

  // The dialogs that work on this session's records (a node's editor, the login page's
  // password, the ad import's date): the end of the session rejects each that is still open,
  // so that none is answered with OK once the session has gone.
  void AddDialog(QDialog* dialog);
  void RejectDialogs();

  // True once: the first site-list node to ask sends 24 for the three.
  bool TakeSiteListRequest();

  const std::string& GetServerName() const { return m_serverName; }
  const std::string& GetServerAddress() const { return m_serverAddress; }
  const std::string& GetEngineVersion() const { return m_engineVersion; }
  // The engine's ad-site list time (reply 66); until it comes, the session's creation time.
  uint32_t GetAdDatabaseTime() const { return m_adDatabaseTime; }
  void SetAdDatabaseTime(uint32_t seconds) { m_adDatabaseTime = seconds; }

  CTzSocket& GetSocket() const { return *m_socket; }
  CTzOrreryAppBase& GetApp() const { return m_app; }
  CTzOrreryDoc& GetDocument() const;
  std::weak_ptr<void> Guard() const { return m_guard; }

  // The bound of the connect and login waits (tests shorten it).
  void SetWaitLimit(uint32_t limitMs) { m_waitLimitMs = m_loginWaitLimitMs = limitMs; }
  void SetLoginWaitLimit(uint32_t limitMs) { m_loginWaitLimitMs = limitMs; }
  // The bound of a page's wait for the values it asked for: an engine that stops answering
  // while the session runs is given up as one that does not answer the login.
  uint32_t GetReplyWaitLimit() const { return m_replyWaitLimitMs; }
  void SetReplyWaitLimit(uint32_t limitMs) { m_replyWaitLimitMs = limitMs; }
  // Told when the connect wait and the login begin (the window says what it waits for).
  void SetStageHook(std::function<void(Stage)> hook) { m_stageHook = std::move(hook); }

  // A version text cut before its last dot ("2.0.1.7" -> "2.0.1"); one without a dot whole.
  static std::string CutVersion(const std::string& version);

  void OnSocketMessage(CTzMessage& message) override;
  void OnSocketLost() override;
  void OnSocketWritable() override;
  uint32_t MaxPayloadOf(int32_t code) const override;

 private:
  enum class WaitState { kIdle, kConnecting, kLoggingIn };

  void OnLookedUp(const std::string& dotted);
  void EnterStage(Stage stage);
  // Sends the login and waits for its reply.
  void Login();
  // Has the wait look at its state again from the event loop (once, however often asked).
  void WakeWait();
  void LookAgain();
  void OnWaitLimit();
  void ArmWaitLimit(uint32_t limitMs);
  void EndWait(int quit);

  CTzOrreryAppBase& m_app;
  std::shared_ptr<int> m_guard = std::make_shared<int>(0);
  std::vector<std::unique_ptr<CTzMachineItem>> m_topNodes;
  bool m_siteListsNotRequested = true;
  int32_t m_loginResult = 0;
  bool m_loginReplied = false;
  bool m_versionsMatch = false;
  std::string m_serverName;
  std::string m_serverAddress;
  std::string m_engineVersion;
  std::unique_ptr<CTzSocket> m_socket;
  std::unique_ptr<CHostLookup> m_lookup;
  unsigned m_port = 0;
  uint32_t m_adDatabaseTime = 0;
  uint32_t m_waitLimitMs = kWaitLimitMs;
  uint32_t m_loginWaitLimitMs = kWaitLimitMs;
  uint32_t m_replyWaitLimitMs = kWaitLimitMs;
  std::function<void(Stage)> m_stageHook;
  WaitState m_waitState = WaitState::kIdle;
  ConnectionEnd m_waitEnded;
  // The wait's bound; also the context of its queued looks and of its quit watch, which go
  // with the session.
  std::unique_ptr<QTimer> m_waitTimer;
  QMetaObject::Connection m_quitWatch;
  bool m_lookPosted = false;
  std::vector<QPointer<QDialog>> m_dialogs;
  // Set while an engine's box (58) is asked for or open: further ones are dropped.
  std::shared_ptr<bool> m_engineBoxBusy = std::make_shared<bool>(false);
};
