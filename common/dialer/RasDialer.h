#pragma once

#include "common/dialer/DialerScope.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ras/RasService.h"
#include "platform/thread/Event.h"

class CErrorSink;

// Dials one phone-book entry of the computer's dial-up service with stored credentials,
// watches the dial through the service's reports, hangs up what it dialed, and answers
// whether a connection is up. Without a dial-up service the dialer is inactive: dials
// report success without dialing, tests report "not connected", and only a dial looks for
// the service again. A service that is there but cannot start (its description has a
// fault) is a fault of its own: each dial that meets it fails, with the reason as the last
// error, in a report to the notification target and to the error sink; so does a service
// whose description went bad while it was open.
//
// Dial, DialWithRetries and the destructor run on the thread that owns the dialer (the
// dialer thread); they wait while pumping that thread's messages. The queries and HangUp
// may be called from any thread. The service's reports touch only the dialer's flags, the
// connection handle, the error text and the dial-done event.
class CRasDialer {
 public:
  // After a successful dial the dialer lets the connection settle this long after its
  // connect time before it dials again, returns or ends.
  static constexpr uint32_t kSettleMs = 5000;
  static constexpr size_t kMaxErrorText = 512;

  // Told of every report of a dial (state, error); it must post, not block.
  using NotificationTarget = std::function<void(uint32_t state, uint32_t error)>;

  CRasDialer(std::string entryName, std::string userName, std::string password, std::string domain,
             bool disableSystemAutodial);
  virtual ~CRasDialer();
  CRasDialer(const CRasDialer&) = delete;
  CRasDialer& operator=(const CRasDialer&) = delete;

  // The entry and credentials of the next dial; `redials` extra attempts after a failure.
  void SetEntry(std::string entryName, std::string userName, std::string password, std::string domain,
                int32_t redials);
  void SetCallbackNumber(std::string callbackNumber);
  std::string GetEntryName() const;
  std::string GetUserName() const;
  int32_t GetRedials() const { return m_redials.load(); }

  // A flag owned by the dialer thread: once set, a dial in progress is abandoned.
  void SetCancelFlag(const std::atomic<int32_t>* cancel) { m_cancel = cancel; }
  void SetNotificationTarget(NotificationTarget target);
  void SetHangUpAtDestruction(bool hangUp) { m_hangUpAtDestruction = hangUp; }
  // Where a service that cannot start is reported (the engine's host); may be null.
  void SetErrorSink(CErrorSink* sink) { m_errorSink = sink; }

  // Opens the dial-up service; false when there is none or it cannot start.
  bool LoadRasLibrary();
  // True when the service is open, opening it on first use. A failed open is repeated only
  // with `retry` (a dial), so that a mended description is used from the next dial on.
  bool EnsureRas(bool retry = false);
  // The last open, dial or listing of the phone book found the service's description but
  // could not use it.
  bool IsRasBroken() const { return m_loadBroken.load(); }
  bool IsRasLoaded() const;

  // One attempt; true when connected, and true without dialing when there is no service or
  // no entry name.
  bool Dial();
  // Up to 1 + redials attempts, stopping at the first success or a cancel.
  bool DialWithRetries();

  // Own only: hangs up the remembered connection when the dialer dialed it itself; a
  // connection someone else dialed stays up. All: hangs up the remembered connection, or
  // when none is remembered every connected one of the computer.
  void HangUp(bool all);

  // The remembered connection is connected.
  bool IsOwnConnected();
  // With `any`: some connection of the computer is connected. Without: the connection of
  // this dialer's entry is connected; it is then remembered as found, not dialed.
  bool FindOwnConnection(bool any);
  // The own connection or any connection of the computer is connected.
  bool IsConnected();

  // Appends the names of the phone book's entries; false when the phone book could not be
  // read. With `retry`, a service that failed to open is opened again first.
  bool GetEntryNames(std::vector<std::string>& names, bool retry = false);
  // The credentials the phone book stores for an entry; false when it has none.
  bool GetEntryDialParams(const std::string& entryName, std::string* userName, std::string* password,
                          std::string* domain, std::string* callbackNumber);
  // An entry chosen without a password: the phone book's password for it, and its stored
  // user, domain and call-back number where those are empty. Nothing changes when the phone
  // book has no such entry (false).
  bool FillFromPhoneBook(const std::string& entryName, std::string* userName, std::string* password,
                         std::string* domain, std::string* callbackNumber);

  // The entry of the first connection of the computer that is connected, else empty.
  std::string GetConnectedEntryName();

  std::string GetLastError() const;
  // An error text of the dialer's owner, reported as the dialer's own.
  void SetErrorText(std::string text) { SetLastError(std::move(text)); }
  bool IsDialing() const { return m_dialing.load(); }
  void SetDialing(bool dialing) { m_dialing = dialing; }
  bool IsSelfDialed() const { return m_selfDialed.load(); }
  bool IsConnectedFlag() const { return m_connected.load(); }
  // A dial is in progress (the dial-done event is not signalled).
  bool IsDialInProgress() { return !m_dialDone.Wait(0); }

  // Waits up to `timeoutMs` for `event`, dispatching the calling thread's messages when it
  // has a message loop that has not been asked to quit.
  static bool WaitPumping(tz::Event& event, uint32_t timeoutMs);

 private:
  void OnReport(tz::RasHandle handle, uint32_t state, uint32_t error);
  // A report that ended the dial (and hung it up itself) may still be running when the
  // dial's waiter wakes: a dial returns, and the dialer ends, only after it has finished.
  void WaitForReports();
  // True when a dial was running and it ended (or was given up on a cancel during the
  // wait for the call-back); false at once when no dial was running.
  bool WaitForDialEnd();
  void Settle();
  bool Cancelled() const { return m_cancel != nullptr && m_cancel->load() != 0; }
  std::shared_ptr<tz::RasService> Service() const;
  void SetLastError(std::string text);
  // A service that cannot start is told to the error sink, and a dial it failed to the
  // notification target.
  void ReportToSink(const std::string& why);
  // A service that can no longer use its description (error 711) is marked broken and says
  // why to the host; true for that error.
  bool NoteBrokenService(uint32_t error);
  void NotifyCannotStart();
  // The service's text for `error`, else `fallback` (which may hold one %ld for the number).
  void StoreError(uint32_t error, const char* fallback);

  const bool m_disableSystemAutodial;
  std::atomic<bool> m_hangUpAtDestruction{true};
  const std::atomic<int32_t>* m_cancel = nullptr;

  std::recursive_mutex m_loadLock;  // one opener at a time
  bool m_loadFailed = false;
  std::atomic<bool> m_loadBroken{false};
  std::atomic<CErrorSink*> m_errorSink{nullptr};

  mutable std::mutex m_lock;  // the texts, the service, the handle and the target
  std::shared_ptr<tz::RasService> m_service;
  std::string m_entryName;
  std::string m_userName;
  std::string m_password;
  std::string m_domain;
  std::string m_callbackNumber;
  std::string m_lastError;
  tz::RasHandle m_handle = 0;
  bool m_reportHungUp = false;  // a report of the running dial hung it up
  NotificationTarget m_target;

  std::atomic<int32_t> m_redials{0};
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_selfDialed{false};
  std::atomic<bool> m_waitingForCallback{false};
  std::atomic<bool> m_settling{false};
  std::atomic<bool> m_dialing{false};
  std::atomic<bool> m_inProgress{false};  // reports are for this dialer's running dial
  std::atomic<uint32_t> m_connectTime{0};

  std::mutex m_reportLock;
  std::condition_variable m_reportsDone;
  int m_reportsRunning = 0;
  tz::Event m_dialDone{tz::Event::kManualReset, true};
};
