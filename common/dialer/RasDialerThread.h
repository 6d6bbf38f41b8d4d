#pragma once

#include "common/dialer/DialerScope.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/dialer/RasDialer.h"
#include "platform/thread/Event.h"
#include "platform/thread/MessageThread.h"
#include "platform/thread/Semaphore.h"

// Runs one CRasDialer on a thread of its own, so that a dial never blocks the thread that
// needs it: callers post requests and, when they need the result, wait while pumping their
// own messages. It also hangs up the connection it dialed itself once no traffic stamped the
// activity for the idle time.
//
// One dial at a time: the busy semaphore admits one requester, and a second one waits for it
// before it posts its own (its dial then finds the connection up).
class CRasDialerThread final : public tz::MessageThread {
 public:
  static constexpr uint32_t kDialMessage = 0x43C;
  static constexpr uint32_t kHangUpOwnMessage = 0x43D;
  static constexpr uint32_t kHangUpAllMessage = 0x43E;
  static constexpr uint32_t kIdleTimerId = 1;
  static constexpr uint32_t kIdleTimerMs = 500;
  static constexpr int32_t kDefaultIdleSeconds = 300;
  // Stop waits this many steps of this length for the thread to end.
  static constexpr uint32_t kStopSteps = 100;
  static constexpr uint32_t kStopStepMs = 100;

  // Makes the dialer (with its call-back number when one is given), stamps the activity and
  // starts the thread; returns once the thread runs, or null when it cannot start.
  static std::unique_ptr<CRasDialerThread> Create(std::string entryName, std::string userName,
                                                  std::string password, std::string domain,
                                                  std::string callbackNumber,
                                                  int32_t idleSeconds = kDefaultIdleSeconds,
                                                  bool disableSystemAutodial = false);
  ~CRasDialerThread() override;

  // Asks for a dial. Synchronous: waits (pumping) for its end and returns 1 connected, 0
  // failed. Not synchronous: returns 0 at once. Returns 1 without dialing when there is no
  // dialer, its user name is empty or a cancel is pending (which it clears).
  int32_t RequestDial(bool synchronous);
  // Asks the thread to hang up its own connection (all: every connection) and waits
  // (pumping) until it has.
  void RequestHangUp(bool all = false);
  // Cancels a running dial at once: sets the cancel flag and hangs up (the remembered
  // connection, else every connected one) on the calling thread. The flag stays set until
  // the cancelled request has ended, so that it neither redials nor leaves the flag to the
  // next request. Without a running dial it is RequestHangUp(true).
  void RequestHangUpCancelling();
  // While a dial request runs, the entry being dialed; else the entry of the first
  // connection of the computer that is connected; else empty.
  std::string GetConnectionName();
  // A dial is requested or in progress.
  bool IsBusy();
  // Restarts the idle time.
  void StampActivity();

  void SetIdleSeconds(int32_t seconds) { m_idleSeconds = seconds; }
  int32_t GetIdleSeconds() const { return m_idleSeconds.load(); }
  void SetIdleDisconnect(bool on) { m_idleDisconnect = on; }
  bool IsDialPending() const { return m_dialPending.load(); }
  // The entry of the dial requested last.
  std::string GetDialingEntryName() const;

  // The dialer, for its entry values and queries; null once the thread has ended. The
  // entry values are changed from the engine thread while no dial runs.
  std::shared_ptr<CRasDialer> GetDialer() const;

  // Ends the thread: sets the cancel flag (which abandons a dial that waits for its
  // call-back) and posts quit, again after each of up to kStopSteps waits of kStopStepMs.
  // The thread's end deletes the dialer, which hangs up what it dialed. True when the
  // thread ended; otherwise its object is abandoned (logged and kept), never freed under
  // the running thread, and the requesters that wait for it give up: a dial fails, a hang-up
  // returns.
  static bool Stop(std::unique_ptr<CRasDialerThread> thread);
  using tz::MessageThread::Stop;

 protected:
  void OnStart() override;
  void OnThreadMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override;
  void OnTimer(uint32_t timerId) override;
  void OnExit() override;

 private:
  // One dial or hang-up request; its requester waits for its own `done`, so a request
  // that follows at once cannot take another's result or signal.
  struct Request {
    bool hangUpAll = false;
    std::atomic<int32_t> result{0};
    tz::Event done{tz::Event::kManualReset};
  };

  CRasDialerThread(std::shared_ptr<CRasDialer> dialer, int32_t idleSeconds);

  void RunDial();
  void RunHangUp(const std::shared_ptr<Request>& request);
  void RunDeferredHangUps();
  void OnIdleTick();
  // Waits (pumping) for a request's end; false when the thread was abandoned first.
  bool WaitFor(tz::Event& event) const;

  mutable std::mutex m_lock;  // the dialer pointer, the texts and the request queues
  std::shared_ptr<CRasDialer> m_dialer;
  std::string m_dialingEntry;
  std::shared_ptr<Request> m_dialRequest;
  std::deque<std::shared_ptr<Request>> m_hangUpRequests;

  tz::Semaphore m_busy{1, 1};
  std::atomic<int32_t> m_cancel{0};
  std::atomic<bool> m_idleDisconnect{true};
  std::atomic<int32_t> m_idleSeconds;
  std::atomic<uint32_t> m_lastActivity{0};
  std::atomic<bool> m_dialPending{false};
  std::atomic<bool> m_hangUpCancelled{false};  // the cancel flag is a hang-up's
  std::atomic<bool> m_abandoned{false};        // Stop gave up on the thread

  // On the thread only: a dial runs (its waits dispatch this thread's messages, so hang-ups
  // and idle checks that come meanwhile wait until it has ended).
  bool m_inDial = false;
  std::vector<std::shared_ptr<Request>> m_deferredHangUps;
};
