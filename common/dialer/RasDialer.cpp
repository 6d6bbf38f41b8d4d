/*
 * Turns the dial-up service's reports into a dial that its caller can wait for. Dial opens the
 * service when needed, uses a connection that is already up or starts one, then waits while
 * OnReport fills in the handle and flags and signals m_dialDone. That wait pumps messages, so Dial
 * can be entered again from inside itself. m_lock guards the texts, handle, target and service
 * pointer and is released before the service or the target is called; m_reportLock guards the
 * count of running reports, which must reach 0 before a dial returns or the dialer ends.
 */
#include "common/dialer/RasDialer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/records/ErrorSink.h"
#include "platform/core/Clock.h"
#include "platform/thread/MessageThread.h"

namespace {

// How long one step of a wait for a dial is; the cancel flag is looked at between steps.
constexpr uint32_t kWaitStepMs = 10;
// Nothing signals the event Settle waits on, so this step sets how soon it notices a cancel or the
// end of the settling time.
constexpr uint32_t kSettleStepMs = 5;

}  // namespace

CRasDialer::CRasDialer(std::string entryName, std::string userName, std::string password, std::string domain,
                       bool disableSystemAutodial)
    : m_disableSystemAutodial(disableSystemAutodial),
      m_entryName(std::move(entryName)),
      m_userName(std::move(userName)),
      m_password(std::move(password)),
      m_domain(std::move(domain)) {}

// The order matters: a running dial ends and settles first, so that HangUp sees its final handle
// and self-dialed flag. Reports use the members and the service, so the last of them must finish
// before either goes.
CRasDialer::~CRasDialer() {
  WaitForDialEnd();
  Settle();
  if (m_hangUpAtDestruction) HangUp(false);
  WaitForReports();
  std::lock_guard<std::mutex> lock(m_lock);
  m_service.reset();
}

void CRasDialer::WaitForReports() {
  std::unique_lock<std::mutex> lock(m_reportLock);
  m_reportsDone.wait(lock, [this] { return m_reportsRunning == 0; });
}

bool CRasDialer::WaitPumping(tz::Event& event, uint32_t timeoutMs) {
  // A loop that was asked to quit returns from every pumping wait at once; wait plainly
  // then, so that the wait still takes its time instead of spinning.
  if (tz::MessageThread::QuitPending()) return event.Wait(timeoutMs);
  return tz::MessageThread::WaitPumping(event, timeoutMs);
}

// All four texts change under one lock, and Dial copies them under the same lock, so a dial never
// mixes an old user name with a new password. A dial already running keeps its copy.
void CRasDialer::SetEntry(std::string entryName, std::string userName, std::string password,
                          std::string domain, int32_t redials) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_entryName = std::move(entryName);
  m_userName = std::move(userName);
  m_password = std::move(password);
  m_domain = std::move(domain);
  m_redials = redials;
}

void CRasDialer::SetCallbackNumber(std::string callbackNumber) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_callbackNumber = std::move(callbackNumber);
}

std::string CRasDialer::GetEntryName() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_entryName;
}

std::string CRasDialer::GetUserName() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_userName;
}

void CRasDialer::SetNotificationTarget(NotificationTarget target) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_target = std::move(target);
}

std::string CRasDialer::GetLastError() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_lastError;
}

void CRasDialer::SetLastError(std::string text) {
  if (text.size() > kMaxErrorText) text.resize(kMaxErrorText);
  std::lock_guard<std::mutex> lock(m_lock);
  m_lastError = std::move(text);
}

// The fallback is used when the service is not open, has no text for the error or gives an empty
// one: error 711 with "Undefined RAS Dial Error (%ld)." becomes "Undefined RAS Dial Error (711).".
// Takes m_lock through Service and SetLastError, so the caller must not hold it.
void CRasDialer::StoreError(uint32_t error, const char* fallback) {
  std::string text;
  const std::shared_ptr<tz::RasService> service = Service();
  if (service == nullptr || !service->GetErrorString(error, &text) || text.empty()) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, fallback, static_cast<long>(error));
    text = buffer;
  }
  SetLastError(std::move(text));
}

// Callers get their own reference, which keeps the service alive for the whole call and lets them
// use it without m_lock. A report arriving during the call needs that lock.
std::shared_ptr<tz::RasService> CRasDialer::Service() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_service;
}

bool CRasDialer::LoadRasLibrary() {
  std::string why;
  std::shared_ptr<tz::RasService> service = tz::OpenRasService(&why);
  // Without its description the computer has no dial-up service, which is nothing to
  // report; a description that is there and cannot be used is (with its file, line and
  // word).
  m_loadBroken = service == nullptr && ::access(tz::RasScriptPath().c_str(), F_OK) == 0;
  if (m_loadBroken) {
    SetLastError(why);
    ReportToSink(why);
  }
  if (service == nullptr) return false;
  // Set before the service is published below, so no other thread can use it with autodial still
  // in its former state.
  if (m_disableSystemAutodial) service->SetAutodialDisabled(true);
  std::lock_guard<std::mutex> lock(m_lock);
  m_service = std::move(service);
  return true;
}

bool CRasDialer::EnsureRas(bool retry) {
  // Recursive because FindOwnConnection below calls EnsureRas again on this thread; that inner
  // call returns at once, since the service is already stored.
  std::lock_guard<std::recursive_mutex> load(m_loadLock);
  if (IsRasLoaded()) return true;
  // A failed open is remembered, so frequent queries do not read the description again each time.
  if (m_loadFailed && !retry) return false;
  if (!LoadRasLibrary()) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_service.reset();
    m_loadFailed = true;
    return false;
  }
  m_loadFailed = false;
  // An entry that was already connected before this dialer opened the service is picked up here,
  // marked as found rather than dialed.
  m_connected = FindOwnConnection(false);
  return true;
}

void CRasDialer::ReportToSink(const std::string& why) {
  if (CErrorSink* sink = m_errorSink.load()) sink->ReportError(kErrorFile, 0, why);
}

void CRasDialer::NotifyCannotStart() {
  NotificationTarget target;
  {
    // The target is copied and called without the lock, so it may call GetLastError or another
    // locking method without a deadlock.
    std::lock_guard<std::mutex> lock(m_lock);
    target = m_target;
  }
  if (target) target(tz::kRasStateDisconnected, tz::kRasErrorCannotStart);
}

bool CRasDialer::IsRasLoaded() const {
  return Service() != nullptr;
}

// Runs for each report of a dial. It counts itself in before reading any state, so WaitForReports
// covers it from here on, and Finish counts it out on every return path.
void CRasDialer::OnReport(tz::RasHandle handle, uint32_t state, uint32_t error) {
  {
    std::lock_guard<std::mutex> lock(m_reportLock);
    ++m_reportsRunning;
  }
  struct Finish {
    CRasDialer& dialer;
    ~Finish() {
      // Notified under the lock, so that a waiter that sees the count at 0 is the last
      // to touch the dialer.
      std::lock_guard<std::mutex> lock(dialer.m_reportLock);
      --dialer.m_reportsRunning;
      dialer.m_reportsDone.notify_all();
    }
  } finish{*this};
  // Reports that come before Dial opens this gate or after it closes it are dropped, so a late one
  // cannot change the handle or flags of a finished dial.
  if (!m_inProgress) return;
  const std::shared_ptr<tz::RasService> service = Service();
  if (service == nullptr) return;
  // A cancel takes effect at the next report, which hangs up as if the dial had failed but stores
  // no error text.
  if (error != 0 || Cancelled()) {
    service->HangUp(handle);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Tells Dial, whose service call may not have returned yet, not to remember this handle
      // afterwards.
      m_reportHungUp = true;
      if (m_handle == handle) m_handle = 0;
    }
    m_connected = false;
    m_selfDialed = false;
    if (error != 0) StoreError(error, "Undefined RAS Dial Error.");
    m_dialDone.Set();
  } else if ((state & tz::kRasStateDoneBit) != 0) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_handle = handle;
    }
    // The flags and the connect time are set before m_dialDone, because the woken Dial reads
    // m_connected at once and Settle measures from m_connectTime.
    m_connected = true;
    m_selfDialed = true;
    m_connectTime = tz::Tick();
    m_dialDone.Set();
  }
  if (state == tz::kRasStateWaitForCallback) m_waitingForCallback = true;

  NotificationTarget target;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    target = m_target;
  }
  if (target) target(state, error);
}

bool CRasDialer::WaitForDialEnd() {
  // m_dialDone is a manual-reset event that stays signalled between dials, so a zero wait tells
  // whether one is running without using up the signal.
  if (m_dialDone.Wait(0)) {
    m_settling = false;
    return false;
  }
  for (;;) {
    if (WaitPumping(m_dialDone, kWaitStepMs)) return true;
    // A cancel alone does not end the wait, since the next report will hang up and signal. While
    // the service waits for the call-back that report may be long in coming, so the wait is given
    // up and Dial hangs up itself.
    if (Cancelled() && m_waitingForCallback) return true;
  }
}

// Waits, still pumping messages, until more than kSettleMs have passed since the connect time:
// connected at tick 10000, it leaves at the first step past 15000. A cancel ends it early.
void CRasDialer::Settle() {
  tz::Event never(tz::Event::kManualReset);
  while (m_settling && !Cancelled()) {
    if (tz::TickDiff(tz::Tick(), m_connectTime) > kSettleMs) break;
    WaitPumping(never, kSettleStepMs);
  }
  m_settling = false;
}

bool CRasDialer::Dial() {
  if (!EnsureRas(true)) {
    // With no service at all the dial counts as a success but m_connected is not set, so a true
    // result does not prove that a connection is up.
    if (!m_loadBroken) return true;
    // The dial fails where the user can see why: the reason is the last error.
    NotifyCannotStart();
    return false;
  }
  m_loadBroken = false;
  tz::RasDialParams params;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    params.entryName = m_entryName;
    params.callbackNumber = m_callbackNumber;
    params.userName = m_userName;
    params.password = m_password;
    params.domain = m_domain;
  }
  if (params.entryName.empty()) return true;

  // A message dispatched by the running dial's own wait can call Dial again. The inner call starts
  // nothing; it waits for the same dial and returns its result.
  if (IsDialInProgress()) {
    WaitForDialEnd();
    return m_connected;
  }
  if (m_settling) Settle();

  // A connection found by entry name is marked as not self-dialed, so HangUp(false) and the
  // destructor leave it up.
  if (IsOwnConnected() || FindOwnConnection(false)) {
    m_dialDone.Set();
    m_connected = true;
    return true;
  }

  const std::shared_ptr<tz::RasService> service = Service();
  // Everything a report may write is cleared before m_inProgress lets reports in, and all of it
  // before the service is called, because reports may arrive before that call returns. A reset of
  // m_dialDone after that could wipe out the signal of a quick dial and leave the wait below
  // without an end.
  m_connected = false;
  m_waitingForCallback = false;
  m_dialDone.Reset();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_handle = 0;
    m_reportHungUp = false;
  }
  m_dialing = true;
  m_inProgress = true;

  tz::RasHandle handle = 0;
  const uint32_t error = service->Dial(
      params, [this](tz::RasHandle h, uint32_t state, uint32_t err) { OnReport(h, state, err); }, &handle);
  if (error != 0 || handle == 0) {
    if (handle != 0) service->HangUp(handle);
    m_connected = false;
    StoreError(error, "Undefined RAS Dial Error (%ld).");
    // The service's description went bad while it was open: said as when it cannot open.
    if (NoteBrokenService(error)) NotifyCannotStart();
  } else {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // If a report already hung this dial up, storing the handle now would bring back a dead
      // connection.
      if (!m_reportHungUp) m_handle = handle;
    }
    m_settling = true;
    WaitForDialEnd();
    // Also covers a wait given up during the call-back, where no report has hung up the dial.
    if (Cancelled()) {
      service->HangUp(handle);
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_handle == handle) m_handle = 0;
      m_connected = false;
      m_selfDialed = false;
    }
    // However quickly the dial ended, a new connection settles before it is used.
    if (m_connected) {
      // Set again because WaitForDialEnd clears m_settling when the dial had already ended by the
      // time it was called.
      m_settling = true;
      Settle();
    }
  }
  // The gate closes first, so that new reports turn back at once, and then those already past it
  // are waited for. In the other order a report could slip in after the wait and change the state
  // of a dial that has returned.
  m_inProgress = false;
  WaitForReports();
  m_dialing = false;
  // A dial that failed to start or was given up may have had no report to signal its end; without
  // this it would count as in progress for good.
  m_dialDone.Set();
  m_settling = false;
  return m_connected;
}

// Two redials give three attempts, and a count of -5 still gives one. The sum is done in 64 bits,
// so the largest redial count cannot overflow. Attempts follow each other without a pause.
bool CRasDialer::DialWithRetries() {
  // At least one attempt, whatever the redial count says.
  const int64_t attempts = std::max<int64_t>(1, 1 + static_cast<int64_t>(m_redials.load()));
  bool connected = false;
  for (int64_t attempt = 0; attempt < attempts; ++attempt) {
    connected = Dial();
    // A cancelled dial is not tried again: the engine is going away; nor is one that found
    // the service unable to start, which says so once.
    if (connected || Cancelled() || m_loadBroken) break;
  }
  m_dialing = false;
  return connected;
}

void CRasDialer::HangUp(bool all) {
  // Only `all` is worth opening the service for: a dialer that never opened it has dialed nothing
  // of its own.
  if (all ? !EnsureRas() : !IsRasLoaded()) return;
  const std::shared_ptr<tz::RasService> service = Service();
  if (service == nullptr) return;
  tz::RasHandle handle = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    handle = m_handle;
  }
  // A connection that was only found stays up here, yet its handle is still forgotten below.
  if (!all) {
    if (handle != 0 && m_selfDialed) {
      service->HangUp(handle);
      m_connected = false;
    }
  } else if (handle != 0) {
    service->HangUp(handle);
    m_connected = false;
  } else {
    // With no remembered handle, only connections whose state is connected are hung up; those
    // still being dialed are left alone.
    std::vector<tz::RasConnection> connections;
    if (service->EnumConnections(&connections) == 0) {
      for (const tz::RasConnection& connection : connections) {
        tz::RasConnectStatus status;
        if (service->GetConnectStatus(connection.handle, &status) == 0 &&
            status.state == tz::kRasStateConnected)
          service->HangUp(connection.handle);
      }
    }
    m_connected = false;
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Compared first, because another thread may have remembered a different connection while the
    // service was hanging up this one.
    if (m_handle == handle) m_handle = 0;
  }
  m_selfDialed = false;
  m_dialDone.Set();
}

bool CRasDialer::IsOwnConnected() {
  if (!EnsureRas()) return false;
  const std::shared_ptr<tz::RasService> service = Service();
  tz::RasHandle handle = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    handle = m_handle;
  }
  if (handle == 0) return false;
  tz::RasConnectStatus status;
  const uint32_t error = service->GetConnectStatus(handle, &status);
  // An invalid handle is forgotten; after any other error the handle is kept, so a passing failure
  // does not lose the connection and the next query asks again.
  if (error != 0) {
    StoreError(error, "Undefined RAS Dial Error (%ld).");
    // A connection the service no longer knows is gone for good.
    if (error == tz::kRasErrorInvalidHandle) {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_handle == handle) m_handle = 0;
      m_selfDialed = false;
    }
    return false;
  }
  return status.state == tz::kRasStateConnected;
}

// With `any` nothing is remembered, so asking about other connections does not change what HangUp
// acts on. Without it, the first connection with this entry's name decides the answer, and an
// empty entry name matches none.
bool CRasDialer::FindOwnConnection(bool any) {
  if (!EnsureRas()) return false;
  const std::shared_ptr<tz::RasService> service = Service();
  std::vector<tz::RasConnection> connections;
  const uint32_t error = service->EnumConnections(&connections);
  if (error != 0) {
    StoreError(error, "Undefined RAS Dial Error (%ld).");
    return false;
  }
  const std::string entryName = GetEntryName();
  for (const tz::RasConnection& connection : connections) {
    if (!any && (entryName.empty() || connection.entryName != entryName)) continue;
    tz::RasConnectStatus status;
    const bool connected =
        service->GetConnectStatus(connection.handle, &status) == 0 && status.state == tz::kRasStateConnected;
    if (any) {
      if (connected) return true;
      continue;
    }
    {
      // Remembered even when it is not connected yet, so IsOwnConnected can follow it and
      // HangUp(true) will hang it up.
      std::lock_guard<std::mutex> lock(m_lock);
      m_handle = connection.handle;
    }
    if (!connected) return false;
    m_selfDialed = false;
    return true;
  }
  return false;
}

std::string CRasDialer::GetConnectedEntryName() {
  if (!EnsureRas()) return std::string();
  const std::shared_ptr<tz::RasService> service = Service();
  std::vector<tz::RasConnection> connections;
  if (service->EnumConnections(&connections) != 0) return std::string();
  for (const tz::RasConnection& connection : connections) {
    tz::RasConnectStatus status;
    if (service->GetConnectStatus(connection.handle, &status) == 0 && status.state == tz::kRasStateConnected)
      return connection.entryName;
  }
  return std::string();
}

// The own connection is asked first; the search over the whole computer runs only when that one is
// not up.
bool CRasDialer::IsConnected() {
  return IsOwnConnected() || FindOwnConnection(true);
}

// StoreError must run before this, because the text sent to the sink is read back from the last
// error.
bool CRasDialer::NoteBrokenService(uint32_t error) {
  if (error != tz::kRasErrorCannotStart) return false;
  m_loadBroken = true;
  ReportToSink(GetLastError());
  return true;
}

bool CRasDialer::GetEntryNames(std::vector<std::string>& names, bool retry) {
  if (!EnsureRas(retry)) return false;
  // Read into a local list, so a failed listing adds nothing to the caller's names.
  std::vector<std::string> entries;
  const uint32_t error = Service()->EnumEntries(&entries);
  if (error != 0) {
    StoreError(error, "Undefined RasEnumEntries Error.");
    NoteBrokenService(error);
    return false;
  }
  // A listing that works shows that the description is usable again, which clears an earlier
  // fault.
  m_loadBroken = false;
  names.insert(names.end(), entries.begin(), entries.end());
  return true;
}

// Null pointers are skipped, so a caller can ask for some of the values; on failure none of them
// is written.
bool CRasDialer::GetEntryDialParams(const std::string& entryName, std::string* userName,
                                    std::string* password, std::string* domain, std::string* callbackNumber) {
  if (!EnsureRas()) return false;
  tz::RasDialParams params;
  if (Service()->GetEntryDialParams(entryName, &params) != 0) return false;
  if (userName != nullptr) *userName = params.userName;
  if (password != nullptr) *password = params.password;
  if (domain != nullptr) *domain = params.domain;
  if (callbackNumber != nullptr) *callbackNumber = params.callbackNumber;
  return true;
}

// Here all four pointers must be valid. The password is replaced whatever it held, while a user
// name the caller already filled in is kept and an empty domain takes the stored one.
bool CRasDialer::FillFromPhoneBook(const std::string& entryName, std::string* userName, std::string* password,
                                   std::string* domain, std::string* callbackNumber) {
  std::string storedUser;
  std::string storedPassword;
  std::string storedDomain;
  std::string storedCallback;
  if (!GetEntryDialParams(entryName, &storedUser, &storedPassword, &storedDomain, &storedCallback))
    return false;
  *password = std::move(storedPassword);
  if (userName->empty()) *userName = std::move(storedUser);
  if (domain->empty()) *domain = std::move(storedDomain);
  if (callbackNumber->empty()) *callbackNumber = std::move(storedCallback);
  return true;
}
