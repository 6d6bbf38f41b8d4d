#include "common/dialer/RasDialerThread.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/core/Clock.h"

namespace {

constexpr uint32_t kRequestWaitStepMs = 20;

}  // namespace

std::unique_ptr<CRasDialerThread> CRasDialerThread::Create(std::string entryName, std::string userName,
                                                           std::string password, std::string domain,
                                                           std::string callbackNumber, int32_t idleSeconds,
                                                           bool disableSystemAutodial) {
  auto dialer = std::make_shared<CRasDialer>(std::move(entryName), std::move(userName), std::move(password),
                                             std::move(domain), disableSystemAutodial);
  if (!callbackNumber.empty()) dialer->SetCallbackNumber(std::move(callbackNumber));
  std::unique_ptr<CRasDialerThread> thread(new CRasDialerThread(std::move(dialer), idleSeconds));
  if (!thread->Start()) return nullptr;
  return thread;
}

CRasDialerThread::CRasDialerThread(std::shared_ptr<CRasDialer> dialer, int32_t idleSeconds)
    : m_dialer(std::move(dialer)), m_idleSeconds(idleSeconds) {
  m_dialer->SetCancelFlag(&m_cancel);
  StampActivity();
}

CRasDialerThread::~CRasDialerThread() {
  // Stop() is the way to end the thread; an owner that just lets go still gets a thread
  // that has ended before its handlers go away. An object cannot be left to a thread that
  // outlives it, so past Stop's bound it says so and waits for the thread's end itself.
  if (IsRunning()) {
    m_cancel = 1;
    if (!tz::MessageThread::Stop(kStopSteps * kStopStepMs)) {
      std::fprintf(stderr, "The dialer thread did not end within %u ms; waiting for it to end\n",
                   kStopSteps * kStopStepMs);
      tz::MessageThread::Stop(tz::kInfinite);
    }
  }
}

bool CRasDialerThread::Stop(std::unique_ptr<CRasDialerThread> thread) {
  if (!thread) return true;
  for (uint32_t step = 0; step < kStopSteps; ++step) {
    thread->m_cancel = 1;
    thread->PostQuit();
    if (thread->Wait(kStopStepMs)) return true;  // the thread's end freed the dialer
  }
  std::fprintf(stderr, "The dialer thread did not end within %u ms\n", kStopSteps * kStopStepMs);
  // Its object is kept for good, so the requesters still waiting on it may look at it.
  thread->m_abandoned = true;
  tz::MessageThread::Abandon(std::move(thread));
  return false;
}

std::shared_ptr<CRasDialer> CRasDialerThread::GetDialer() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_dialer;
}

std::string CRasDialerThread::GetDialingEntryName() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_dialingEntry;
}

void CRasDialerThread::StampActivity() {
  m_lastActivity = tz::Tick();
}

bool CRasDialerThread::IsBusy() {
  if (!m_busy.Wait(0)) return true;
  m_busy.Release();
  return false;
}

bool CRasDialerThread::WaitFor(tz::Event& event) const {
  while (!CRasDialer::WaitPumping(event, kRequestWaitStepMs)) {
    // An abandoned thread never ends the request: its requester stops waiting.
    if (m_abandoned.load()) return event.Wait(0);
  }
  return true;
}

int32_t CRasDialerThread::RequestDial(bool synchronous) {
  StampActivity();
  const std::shared_ptr<CRasDialer> dialer = GetDialer();
  if (dialer == nullptr || dialer->GetUserName().empty() || m_cancel.load() != 0) {
    m_cancel = 0;
    return 1;
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_dialingEntry = dialer->GetEntryName();
  }
  m_dialPending = true;
  // Another dial is in progress: wait for its end, still serving this thread's messages,
  // unless the thread was abandoned meanwhile (the dial it runs never ends).
  while (!m_busy.Wait(kRequestWaitStepMs)) {
    if (m_abandoned.load()) {
      m_dialPending = false;
      return 0;
    }
    if (!tz::MessageThread::QuitPending()) tz::MessageThread::PumpMessages();
  }
  dialer->SetDialing(true);
  auto request = std::make_shared<Request>();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_dialRequest = request;
  }
  if (!Post(kDialMessage)) {
    // The thread has ended: nothing dials, and the next requester must not wait for it.
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_dialRequest.reset();
    }
    dialer->SetDialing(false);
    m_dialPending = false;
    m_busy.Release();
    return 0;
  }
  if (!synchronous) return 0;

  if (!WaitFor(request->done)) {
    m_dialPending = false;
    return 0;
  }
  StampActivity();
  m_cancel = 0;
  m_dialPending = false;
  return request->result.load();
}

void CRasDialerThread::RequestHangUp(bool all) {
  auto request = std::make_shared<Request>();
  request->hangUpAll = all;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hangUpRequests.push_back(request);
  }
  if (!Post(all ? kHangUpAllMessage : kHangUpOwnMessage)) {
    std::lock_guard<std::mutex> lock(m_lock);
    std::erase(m_hangUpRequests, request);
    return;
  }
  WaitFor(request->done);
}

void CRasDialerThread::RequestHangUpCancelling() {
  const std::shared_ptr<CRasDialer> dialer = GetDialer();
  if (dialer != nullptr && dialer->IsDialing()) {
    m_hangUpCancelled = true;
    m_cancel = 1;
    dialer->HangUp(true);
    return;
  }
  RequestHangUp(true);
}

std::string CRasDialerThread::GetConnectionName() {
  const std::shared_ptr<CRasDialer> dialer = GetDialer();
  if (dialer == nullptr) return std::string();
  if (m_dialPending || dialer->IsDialing()) return GetDialingEntryName();
  return dialer->GetConnectedEntryName();
}

void CRasDialerThread::OnStart() {
  SetTimer(kIdleTimerId, kIdleTimerMs);
}

void CRasDialerThread::OnThreadMessage(uint32_t id, uintptr_t /*wParam*/, intptr_t /*lParam*/) {
  if (id == kDialMessage) {
    RunDial();
  } else if (id == kHangUpOwnMessage || id == kHangUpAllMessage) {
    // Each hang-up message stands for the request queued first.
    std::shared_ptr<Request> request;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_hangUpRequests.empty()) return;
      request = std::move(m_hangUpRequests.front());
      m_hangUpRequests.pop_front();
    }
    if (m_inDial) {
      m_deferredHangUps.push_back(std::move(request));
    } else {
      RunHangUp(request);
    }
  }
}

void CRasDialerThread::OnTimer(uint32_t timerId) {
  if (timerId == kIdleTimerId && !m_inDial) OnIdleTick();
}

void CRasDialerThread::RunDial() {
  std::shared_ptr<Request> request;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    request = std::move(m_dialRequest);
  }
  const std::shared_ptr<CRasDialer> dialer = GetDialer();
  m_inDial = true;
  const int32_t result = dialer == nullptr ? 1 : (dialer->DialWithRetries() ? 1 : 0);
  m_inDial = false;
  StampActivity();
  if (m_hangUpCancelled.exchange(false)) m_cancel = 0;
  // The dialer is free before its requester hears the result: a requester that goes on to
  // shut down must not find the dial it waited for still in progress.
  m_busy.Release();
  m_dialPending = false;
  if (request) {
    request->result = result;
    request->done.Set();
  }
  RunDeferredHangUps();
}

void CRasDialerThread::RunHangUp(const std::shared_ptr<Request>& request) {
  if (const std::shared_ptr<CRasDialer> dialer = GetDialer()) dialer->HangUp(request->hangUpAll);
  request->done.Set();
}

void CRasDialerThread::RunDeferredHangUps() {
  std::vector<std::shared_ptr<Request>> deferred;
  deferred.swap(m_deferredHangUps);
  for (const std::shared_ptr<Request>& request : deferred) RunHangUp(request);
}

void CRasDialerThread::OnIdleTick() {
  if (!m_idleDisconnect) return;
  const int64_t idleMs = static_cast<int64_t>(std::max(0, m_idleSeconds.load())) * 1000;
  if (static_cast<int64_t>(tz::TickDiff(tz::Tick(), m_lastActivity)) <= idleMs) return;
  if (const std::shared_ptr<CRasDialer> dialer = GetDialer()) dialer->HangUp(false);
  StampActivity();
}

void CRasDialerThread::OnExit() {
  KillTimer(kIdleTimerId);
  RunDeferredHangUps();
  std::shared_ptr<CRasDialer> dialer;
  std::shared_ptr<Request> dial;
  std::deque<std::shared_ptr<Request>> hangUps;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    dialer = std::move(m_dialer);
    dial = std::move(m_dialRequest);
    hangUps.swap(m_hangUpRequests);
  }
  // Deleting the dialer hangs up what it dialed itself.
  dialer.reset();
  // Requests whose messages the quit dropped end now, so that nobody waits for them.
  for (const std::shared_ptr<Request>& request : hangUps) request->done.Set();
  if (dial) {
    m_hangUpCancelled = false;
    dial->result = 0;
    m_busy.Release();
    m_dialPending = false;
    dial->done.Set();
  }
}
