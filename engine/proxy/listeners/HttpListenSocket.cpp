#include "engine/proxy/listeners/HttpListenSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <tuple>
#include <utility>

#include "common/records/ErrorSink.h"
#include "common/records/TextFormat.h"
#include "engine/proxy/listeners/HttpProxyConnectionBase.h"
#include "engine/proxy/listeners/HttpProxyConnectionThread.h"
#include "engine/proxy/listeners/ProxyBounds.h"
#include "engine/proxy/listeners/ProxyHost.h"
#include "engine/proxy/records/HttpHeader.h"
#include "engine/seams/EngineStrings.h"
#include "platform/core/Clock.h"
#include "platform/core/Descriptors.h"
#include "platform/core/StringTable.h"
#include "platform/thread/MessageThread.h"

namespace es = engine_strings;

namespace {

constexpr uint32_t kListenFailureId = 146;
constexpr char kListenFailureText[] =
    "Unable to open listen socket on %s port %d.\n\nAnother copy of Corvantile may be running\nor the port "
    "number may already be in use.\n\nPlease close any running copy of Corvantile\nor try a different port "
    "number.";

// Connections taken from the queue per accept notice; the notice comes again while more wait.
constexpr int kMaxAcceptsPerNotice = 64;
// Pause after an accept failed for want of descriptors or memory.
constexpr int kAcceptPauseMs = 100;

std::string FormatId(uint32_t id, std::initializer_list<std::string_view> args) {
  return FormatText(tz::LoadString(id), args);
}

void RegisterListenStrings() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!tz::HasString(kListenFailureId)) {
      static const tz::StringEntry kEntries[] = {{kListenFailureId, kListenFailureText}};
      tz::RegisterStrings(kEntries);
    }
  });
}

// The highest handle a browser may have under the descriptor limit in force now: handles
// come lowest first, so one above it means that fewer than the reserve are left.
int AcceptBoundFor(uint64_t limit) {
  if (limit == 0) return INT_MAX;  // unknown: nothing is refused for it
  const uint64_t reserve = std::min(
      std::clamp(limit / 8, proxy_bounds::kMinDescriptorReserve, proxy_bounds::kMaxDescriptorReserve),
      limit / 2);
  return static_cast<int>(std::min<uint64_t>(limit - reserve - 1, INT_MAX));
}

// Stops a thread; one that does not end within the bound is kept alive for good.
void StopThread(std::unique_ptr<CHttpProxyConnectionThread> thread) {
  if (thread->Stop(tz::MessageThread::kStopTimeoutMs)) {
    thread.reset();
  } else {
    tz::MessageThread::Abandon(std::move(thread));
  }
}

tz::RunGate& Gate() {
  return CHttpProxyConnectionThread::RunningGate();
}

// A running slot on its way to the engine thread: given back unless it arrives.
struct HeldSlot {
  bool taken = false;
  ~HeldSlot() {
    if (!taken) Gate().Release();
  }
};

}  // namespace

// What the gate's call reaches: the socket while it lives, on the engine thread.
struct CHttpListenSocket::SlotWait {
  std::mutex lock;
  CHttpListenSocket* owner = nullptr;
  QObject* context = nullptr;
  // The socket waits for a connection thread to run out of work (single core).
  std::atomic<bool> idleWanted{false};
};

CHttpListenSocket::CHttpListenSocket(CProxyHost& host, const std::string& bindAddress, int32_t port,
                                     bool showError)
    : CHttpListenSocket(host, bindAddress, port, showError, host.ManagedSockets()) {}

CHttpListenSocket::CHttpListenSocket(CProxyHost& host, const std::string& bindAddress, int32_t port,
                                     bool showError, CLiveSocketList& managedList)
    : CManagedSocket(managedList),
      m_host(host),
      m_bindAddress(bindAddress),
      m_port(port),
      m_sweepTick(tz::Tick()),
      m_acceptBound(AcceptBoundFor(tz::DescriptorLimit())),
      m_threadBound(static_cast<size_t>(CHttpProxyConnectionThread::RunningGate().Cap())),
      m_timerContext(std::make_unique<QObject>()),
      m_slotWait(std::make_shared<SlotWait>()) {
  m_slotWait->owner = this;
  m_slotWait->context = m_timerContext.get();
  RegisterListenStrings();
  const std::string portText = std::to_string(port);
  const bool portValid = port >= 0 && port <= 65535;
  if (portValid && Create(static_cast<unsigned>(port), bindAddress, kAllEvents)) {
    m_host.ReportError(kErrorListenSocket, GetLastError(), FormatId(es::kListenSocketCreated, {portText}));
    // Browsers open connections in bursts: a short queue drops them, and each dropped one
    // waits a second or more for its retry.
    if (Listen(SOMAXCONN)) {
      m_host.ReportError(kErrorListenSocket, GetLastError(), FormatId(es::kListeningOnPort, {portText}));
      m_listening.store(true, std::memory_order_release);
    } else {
      m_host.ReportError(kErrorCannotListen, GetLastError(), FormatId(es::kUnableToListen, {portText}));
    }
  } else {
    const int error = portValid ? GetLastError() : tz::kWsaeInval;
    m_host.ReportError(kErrorCannotCreateListen, error,
                       FormatId(es::kUnableToCreateListenSocket, {portText}));
  }
  if (!IsListening()) {
    m_host.OnListenFailure(FormatId(kListenFailureId, {bindAddress, portText}), showError);
    return;
  }
  m_sweepTimer = std::make_unique<QTimer>();
  QObject::connect(m_sweepTimer.get(), &QTimer::timeout, m_timerContext.get(),
                   [this] { SweepIdleThreads(); });
  m_sweepTimer->start(static_cast<int>(proxy_bounds::kIdleSweepMs));
  m_threadsAcceptTimer = std::make_unique<QTimer>();
  QObject::connect(m_threadsAcceptTimer.get(), &QTimer::timeout, m_timerContext.get(),
                   [this] { CheckThreadsAccepting(); });
}

CHttpListenSocket::~CHttpListenSocket() {
  Unlist();
  {
    std::lock_guard<std::mutex> lock(m_slotWait->lock);
    m_slotWait->owner = nullptr;
  }
  // A slot granted meanwhile goes back with the call that carries it.
  m_slotWait->idleWanted.store(false);
  if (m_slotQueued) Gate().Cancel(m_slotTicket);
  m_threadsAccept.store(false, std::memory_order_release);
  m_threadsAcceptTimer.reset();
  m_sweepTimer.reset();
  m_timerContext.reset();
  // The pool's threads hold handles of their own of this socket until they end: it stops
  // listening now, and what waits in its queue is turned away.
  if (IsListening()) ::shutdown(Handle(), SHUT_RDWR);
  tz::AsyncSocket::Close();
  {
    tz::CriticalSection::Lock lock(m_poolLock);
    m_closing = true;
  }
  // The pool lock is not held while a thread stops: its last steps take it.
  for (Pool* pool : {&m_idle, &m_busy}) {
    for (;;) {
      std::unique_ptr<CHttpProxyConnectionThread> thread;
      {
        tz::CriticalSection::Lock lock(m_poolLock);
        if (pool->empty()) break;
        thread = std::move(pool->front());
        pool->pop_front();
      }
      StopThread(std::move(thread));
    }
  }
}

void CHttpListenSocket::OnAccept(int /*error*/) {
  if (m_waitingForSlot) return;
  if (ThreadsAccept()) {
    // A notice armed again by the last accept before the threads took over.
    AsyncSelect(0);
    return;
  }
  AcceptWaiting(false);
}

void CHttpListenSocket::AcceptWaiting(bool haveSlot) {
  if (Gate().Cap() == 1) {
    AcceptWaitingTogether(haveSlot);
    return;
  }
  for (int i = 0; i < kMaxAcceptsPerNotice; ++i) {
    if (m_host.IsShuttingDown()) break;
    if (!haveSlot && !Gate().TryAcquire()) {
      WaitForSlot();
      return;
    }
    haveSlot = false;  // the slot is the next browser's from here on
    // Only the handle is taken here, outside every lock: the thread that serves the browser
    // makes its socket.
    tz::PeerName peer;
    const int fd = AcceptHandle(&peer);
    if (fd < 0) {
      Gate().Release();
      OnAcceptFailed(GetLastError());
      return;
    }
    if (fd > m_acceptBound) {
      Gate().Release();
      Refuse(fd, tz::kWsaeMFile);
      continue;
    }
    HandOver(fd, peer);
    if (ThreadsAccept()) {
      Gate().Release();
      return;
    }
    // The browser's first handler takes a slot of its own on its thread, in turn: a slot
    // that waited in the queue of a thread that serves others could be waited for by the
    // thread itself. Given back only now, it lets the next browser in after the handlers
    // already waiting for one.
    Gate().Release();
  }
  if (haveSlot) Gate().Release();
}

void CHttpListenSocket::OnAcceptFailed(int error) {
  if (error == tz::kWsaeWouldBlock || error == tz::kWsaeConnAborted || error == tz::kWsaeIntr) return;
  m_host.ReportError(kErrorCannotAccept, error, tz::LoadString(es::kUnableToAccept));
  if (error == tz::kWsaeMFile || error == tz::kWsaeNoBufs || error == tz::kWsaSysCallFailure) {
    PauseAccepting();
  }
}

void CHttpListenSocket::AcceptWaitingTogether(bool haveSlot) {
  if (m_host.IsShuttingDown()) {
    if (haveSlot) Gate().Release();
    return;
  }
  if (!haveSlot && !Gate().TryAcquire()) {
    WaitForSlot();
    return;
  }
  // Handing a browser over wakes the thread that serves it, which on the one core would
  // take it from this thread before the next accept: the handles are taken first.
  struct Taken {
    int fd;
    tz::PeerName peer;
  };
  Taken taken[kMaxAcceptsPerNotice];
  int count = 0;
  int error = 0;
  for (int tries = 0; tries < kMaxAcceptsPerNotice; ++tries) {
    tz::PeerName peer;
    const int fd = AcceptHandle(&peer);
    if (fd < 0) {
      error = GetLastError();
      break;
    }
    if (fd > m_acceptBound) {
      Refuse(fd, tz::kWsaeMFile);
      continue;
    }
    taken[count++] = {fd, peer};
  }
  for (int i = 0; i < count; ++i) HandOver(taken[i].fd, taken[i].peer);
  // Given back only now: the browsers' first handlers take their slots on their thread.
  Gate().Release();
  // Without a failure the accept notice comes again for the rest.
  if (error != 0) OnAcceptFailed(error);
}

void CHttpListenSocket::WaitForSlot() {
  AsyncSelect(0);
  if (ThreadsAccept()) return;
  m_waitingForSlot = true;
  if (Gate().Cap() != 1) {
    QueueForSlot();
    return;
  }
  m_slotWait->idleWanted.store(true);
  // A thread that never runs out of work does not keep the browsers out for longer.
  QTimer::singleShot(kIdleAcceptWaitMs, m_timerContext.get(), [this] { OnThreadIdle(); });
}

void CHttpListenSocket::NoteThreadIdle() {
  SlotWait& wait = *m_slotWait;
  if (!wait.idleWanted.load(std::memory_order_relaxed) || !wait.idleWanted.exchange(false)) return;
  PostToEngineThread(&CHttpListenSocket::OnThreadIdle);
}

void CHttpListenSocket::PostToEngineThread(void (CHttpListenSocket::*step)()) {
  std::lock_guard<std::mutex> lock(m_slotWait->lock);
  if (m_slotWait->owner == nullptr) return;
  QMetaObject::invokeMethod(
      m_slotWait->context,
      [shared = m_slotWait, step] {
        if (shared->owner != nullptr) (shared->owner->*step)();
      },
      Qt::QueuedConnection);
}

void CHttpListenSocket::OnThreadIdle() {
  // The idle report and the bound's timer both come here; whichever is first queues.
  m_slotWait->idleWanted.store(false);
  if (!m_waitingForSlot || m_slotQueued) return;
  QueueForSlot();
}

void CHttpListenSocket::QueueForSlot() {
  m_waitingForSlot = true;
  std::weak_ptr<SlotWait> weak = m_slotWait;
  auto granted = [weak] {
    auto slot = std::make_shared<HeldSlot>();
    const std::shared_ptr<SlotWait> wait = weak.lock();
    if (!wait) return;
    std::lock_guard<std::mutex> lock(wait->lock);
    if (wait->owner == nullptr) return;
    // Should the socket go before this runs, the call is dropped and the slot with it.
    QMetaObject::invokeMethod(
        wait->context,
        [wait, slot] {
          if (wait->owner == nullptr) return;
          slot->taken = true;
          wait->owner->OnSlotGranted();
        },
        Qt::QueuedConnection);
  };
  if (Gate().AcquireOrQueue(std::move(granted), &m_slotTicket)) {
    // A slot came free in between.
    m_waitingForSlot = false;
    AsyncSelect(kAllEvents);
    AcceptWaiting(true);
    return;
  }
  m_slotQueued = true;
}

void CHttpListenSocket::OnSlotGranted() {
  m_slotQueued = false;
  m_waitingForSlot = false;
  if (ThreadsAccept()) {
    Gate().Release();
    return;
  }
  AsyncSelect(kAllEvents);
  AcceptWaiting(true);
}

void CHttpListenSocket::Refuse(int fd, int error) {
  ::close(fd);
  if (!m_refusing.exchange(true, std::memory_order_relaxed)) {
    m_host.ReportError(kErrorCannotAccept, error, tz::LoadString(es::kUnableToAccept));
  }
}

void CHttpListenSocket::PauseAccepting() {
  if (!m_timerContext) return;
  AsyncSelect(0);
  QTimer::singleShot(kAcceptPauseMs, m_timerContext.get(), [this] {
    if (!m_waitingForSlot && !ThreadsAccept()) AsyncSelect(kAllEvents);
  });
}

CHttpProxyConnectionThread* CHttpListenSocket::ChooseBusyThreadLocked(bool* wantNew) const {
  // Threads that wait inside a handler (for a name, a dial, another thread) do not count
  // against the bound: while they wait their browsers stand still, and new ones go elsewhere.
  size_t waiting = 0;
  CHttpProxyConnectionThread* best = nullptr;
  auto rank = [](const CHttpProxyConnectionThread& thread) {
    return std::make_tuple(thread.IsWaitingInHandler(), thread.IsInHandler(), thread.ServedCount());
  };
  for (const auto& thread : m_busy) {
    if (thread->IsWaitingInHandler()) ++waiting;
    if (best == nullptr || rank(*thread) < rank(*best)) best = thread.get();
  }
  *wantNew = best == nullptr || m_busy.size() - waiting < m_threadBound ||
             (best->IsWaitingInHandler() && m_busy.size() < m_threadBound * kWaitingThreadsPerThread);
  return best;
}

void CHttpListenSocket::HandOver(int fd, const tz::PeerName& peer) {
  CHttpProxyConnectionThread* thread = nullptr;
  bool wantNew = false;
  bool atBound = false;
  {
    tz::CriticalSection::Lock lock(m_poolLock);
    if (m_closing) {
      ::close(fd);
      return;
    }
    if (!m_idle.empty()) {
      thread = m_idle.front().get();
      MoveToBusy(*thread);
    } else {
      thread = ChooseBusyThreadLocked(&wantNew);
      atBound = !wantNew;
    }
    if (!wantNew) thread->m_served.fetch_add(1, std::memory_order_acq_rel);
  }
  if (atBound && !ThreadsAccept()) StartThreadsAccepting();
  if (wantNew && !tz::HasFreeDescriptors(proxy_bounds::kThreadDescriptors)) {
    // A thread whose event loop finds no descriptor for itself would end the process: a
    // busy thread takes the browser instead, or nobody.
    if (thread == nullptr) {
      Refuse(fd, tz::kWsaeMFile);
      return;
    }
    tz::CriticalSection::Lock lock(m_poolLock);
    if (m_closing) {
      ::close(fd);
      return;
    }
    // It may have gone idle meanwhile: a thread with a browser is never swept.
    MoveToBusy(*thread);
    thread->m_served.fetch_add(1, std::memory_order_acq_rel);
    wantNew = false;
  }
  if (wantNew) {
    // A new thread is started outside the pool lock, so that the threads that are running
    // can go on moving between the pools meanwhile.
    auto created = std::make_unique<CHttpProxyConnectionThread>(*this, m_host);
    thread = created.get();
    if (!created->Start()) {
      Refuse(fd, tz::kWsaeNoBufs);
      return;
    }
    thread->m_served.store(1, std::memory_order_release);
    tz::CriticalSection::Lock lock(m_poolLock);
    m_busy.push_back(std::move(created));
    thread->m_poolPosition = std::prev(m_busy.end());
    thread->m_inIdlePool = false;
  }
  if (!thread->PostAccept(fd, peer)) {
    ::close(fd);
    thread->ServedEnded();
    m_host.ReportError(kErrorCannotAccept, 0, tz::LoadString(es::kUnableToAccept));
    return;
  }
  m_refusing.store(false, std::memory_order_relaxed);
}

void CHttpListenSocket::MoveToIdle(CHttpProxyConnectionThread& thread) {
  tz::CriticalSection::Lock lock(m_poolLock);
  // A thread given a browser meanwhile stays busy.
  if (m_closing || m_host.IsShuttingDown() || thread.m_inIdlePool || thread.ServedCount() != 0) return;
  m_idle.splice(m_idle.end(), m_busy, thread.m_poolPosition);
  thread.m_inIdlePool = true;
  thread.m_idleSince = m_sweepTick;
}

void CHttpListenSocket::MoveToBusy(CHttpProxyConnectionThread& thread) {
  tz::CriticalSection::Lock lock(m_poolLock);
  if (m_closing || m_host.IsShuttingDown() || !thread.m_inIdlePool) return;
  m_busy.splice(m_busy.end(), m_idle, thread.m_poolPosition);
  thread.m_inIdlePool = false;
}

bool CHttpListenSocket::TakeServed(CHttpProxyConnectionThread& thread) {
  // A thread with browsers stays busy and is never swept.
  if (thread.TakeServedIfServing()) return true;
  tz::CriticalSection::Lock lock(m_poolLock);
  // One the sweep or the destructor has taken out of the pools is ending.
  if (m_closing || (!thread.m_inIdlePool && thread.m_ending)) return false;
  if (thread.m_inIdlePool) MoveToBusy(thread);
  thread.m_served.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void CHttpListenSocket::StartThreadsAccepting() {
  if (!m_threadsAcceptTimer) return;
  m_threadsAccept.store(true, std::memory_order_release);
  AsyncSelect(0);
  {
    // A thread starts watching the queue as its loop next wakes, which for one with nothing
    // to do may be its next tick: meanwhile the first to watch would take every browser.
    tz::CriticalSection::Lock lock(m_poolLock);
    ForEachThreadLocked([](CHttpProxyConnectionThread& thread) { thread.Post(WM_WATCH_LISTENER); });
  }
  if (m_slotQueued && Gate().Cancel(m_slotTicket)) {
    m_slotQueued = false;
    m_waitingForSlot = false;
  }
  m_threadsAcceptTimer->start(kThreadsAcceptCheckMs);
}

void CHttpListenSocket::StopThreadsAccepting() {
  if (m_threadsAccept.exchange(false, std::memory_order_acq_rel)) ResumeOwnAccepting();
}

void CHttpListenSocket::ResumeOwnAccepting() {
  m_threadsAcceptTimer->stop();
  if (!m_waitingForSlot) AsyncSelect(kAllEvents);
}

void CHttpListenSocket::CheckThreadsAccepting() {
  if (!ThreadsAccept()) {
    m_threadsAcceptTimer->stop();
    return;
  }
  bool giveBack = false;
  {
    tz::CriticalSection::Lock lock(m_poolLock);
    size_t able = 0;
    ForEachThreadLocked([&](const CHttpProxyConnectionThread& thread) {
      if (thread.CanAcceptItself()) ++able;
    });
    giveBack = m_busy.empty() || able < m_threadBound;
  }
  if (giveBack) StopThreadsAccepting();
}

CHttpListenSocket::AcceptTurn CHttpListenSocket::AcceptOnThread(CHttpProxyConnectionThread& thread,
                                                                int listenHandle) {
  // With one running slot a single thread serves every browser, and a burst of them (a
  // browser opening its connections at once) left in the queue between its passes would
  // wait for as many passes; with more, a burst is shared by the threads that wake for it.
  const int turn = Gate().Cap() == 1 ? kMaxAcceptsPerNotice : kAcceptsPerTurn;
  // Every thread watching the queue is woken for each browser, and the one the kernel wakes
  // first would take nearly all of them. A kept browser stays where it landed and waits for
  // its thread's other browsers, so a thread with more kept ones than the others leaves the
  // queue to them; but when none of them has taken a browser for a moment, it takes its
  // turn: one that stays busy must not keep a browser waiting. Browsers that leave after
  // one answer spread themselves: a thread takes them as it comes free.
  size_t bound = SIZE_MAX;
  if (Gate().Cap() > 1 && thread.KeptBrowserCount() != 0) {
    bound = FewestKeptByOthers(thread);
    if (bound != SIZE_MAX) bound += kKeptSlack;
    if (thread.KeptBrowserCount() >= bound) {
      const uint64_t accepted = m_threadAccepts.load(std::memory_order_relaxed);
      const uint32_t now = tz::Tick();
      if (!thread.m_leavingQueue || accepted != thread.m_leftAtAccepts) {
        thread.m_leavingQueue = true;
        thread.m_leftAtAccepts = accepted;
        thread.m_leftSince = now;
        return AcceptTurn::kLeftToOthers;
      }
      if (tz::TickDiff(now, thread.m_leftSince) < kLeftToOthersMs) return AcceptTurn::kLeftToOthers;
      bound = SIZE_MAX;
    }
  }
  thread.m_leavingQueue = false;
  for (int i = 0; i < turn; ++i) {
    // Taken up to the others' count (each is taken to stay): the rest are left for them.
    if (i > 0 && thread.KeptBrowserCount() + i >= bound) return AcceptTurn::kTaken;
    if (m_host.IsShuttingDown()) {
      // Nobody takes browsers any more: the threads stop watching.
      m_threadsAccept.store(false, std::memory_order_release);
      return AcceptTurn::kTaken;
    }
    if (!ThreadsAccept()) return AcceptTurn::kTaken;
    // Counted one more before the accept, so that it cannot go idle (and be swept) meanwhile.
    if (!TakeServed(thread)) return AcceptTurn::kTaken;
    if (!Gate().TryAcquire()) {
      thread.ServedEnded();
      return AcceptTurn::kNoSlot;
    }
    sockaddr_in name{};
    socklen_t length = sizeof(name);
    const int fd =
        ::accept4(listenHandle, reinterpret_cast<sockaddr*>(&name), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      Gate().Release();
      thread.ServedEnded();
      // Nothing waits (another thread was first), or the browser left first. Anything else
      // is the engine thread's to meet, report and pause for, as it accepts again.
      if (error != EAGAIN && error != EWOULDBLOCK && error != ECONNABORTED && error != EINTR &&
          m_threadsAccept.exchange(false, std::memory_order_acq_rel)) {
        PostToEngineThread(&CHttpListenSocket::ResumeOwnAccepting);
      }
      return AcceptTurn::kTaken;
    }
    if (fd > m_acceptBound) {
      Gate().Release();
      thread.ServedEnded();
      Refuse(fd, tz::kWsaeMFile);
      continue;
    }
    m_refusing.store(false, std::memory_order_relaxed);
    m_threadAccepts.fetch_add(1, std::memory_order_relaxed);
    thread.AcceptHere(fd, tz::PeerName{ntohl(name.sin_addr.s_addr), ntohs(name.sin_port)});
  }
  return AcceptTurn::kTaken;
}

size_t CHttpListenSocket::FewestKeptByOthers(const CHttpProxyConnectionThread& thread) const {
  size_t fewest = SIZE_MAX;
  tz::CriticalSection::Lock lock(m_poolLock);
  ForEachThreadLocked([&](const CHttpProxyConnectionThread& other) {
    if (&other != &thread && other.CanAcceptItself() && !other.m_ending)
      fewest = std::min(fewest, other.KeptBrowserCount());
  });
  return fewest;
}

size_t CHttpListenSocket::SweepIdleThreads() {
  if (m_host.IsShuttingDown()) return 0;
  const uint32_t now = tz::Tick();
  std::vector<std::unique_ptr<CHttpProxyConnectionThread>> ending;
  {
    tz::CriticalSection::Lock lock(m_poolLock);
    // A thread went idle at or after the sweep tick it carries, and sweeps come every
    // kIdleSweepMs: this much since that tick means idle for kIdleThreadMs at least.
    constexpr uint32_t kSinceStamp = proxy_bounds::kIdleThreadMs + proxy_bounds::kIdleSweepMs;
    // The front of the idle pool has been idle longest.
    while (!m_closing && m_closesInFlight == 0 && m_idle.size() > proxy_bounds::kIdleThreadReserve &&
           tz::TickDiff(now, m_idle.front()->m_idleSince) >= kSinceStamp) {
      m_idle.front()->m_inIdlePool = false;
      m_idle.front()->m_ending = true;
      ending.push_back(std::move(m_idle.front()));
      m_idle.pop_front();
    }
    m_sweepTick = now;
  }
  // They end side by side: every quit is posted before the first is waited for.
  for (const auto& thread : ending) thread->PostQuit();
  const size_t ended = ending.size();
  for (auto& thread : ending) StopThread(std::move(thread));
  return ended;
}

int CHttpListenSocket::CloseMatching(uint32_t kind, uint32_t connectionId) {
  std::vector<Target> targets;
  {
    tz::CriticalSection::Lock lock(m_poolLock);
    ++m_closesInFlight;
    std::vector<uint32_t> ids;
    for (const auto& thread : m_busy) {
      ids.clear();
      thread->CollectConnections(kind, connectionId, ids);
      for (const uint32_t id : ids) targets.push_back({thread.get(), id});
      if (kind == 0 && !targets.empty()) break;
    }
  }
  // Threads leave the pools only in the destructor, on the engine thread, under the
  // engine's listening-socket lock that the callers hold, and in the sweep, which leaves
  // the pools alone while a close request is in flight: these stay valid.
  for (const Target& target : targets) target.thread->RequestClose(target.connectionId);
  tz::CriticalSection::Lock lock(m_poolLock);
  --m_closesInFlight;
  return static_cast<int>(targets.size());
}

int CHttpListenSocket::CloseScheduledConnections() {
  return CloseMatching(CHttpProxyConnectionBase::kKindScheduled, 0);
}

int CHttpListenSocket::ClosePrefetchConnections() {
  return CloseMatching(CHttpProxyConnectionBase::kKindPrefetch, 0);
}

int CHttpListenSocket::CloseRequestConnection(const CHttpHeader& request) {
  return CloseRequestConnection(request.m_connectionId);
}

int CHttpListenSocket::CloseRequestConnection(uint32_t connectionId) {
  if (connectionId == 0) return 0;
  return CloseMatching(0, connectionId);
}

size_t CHttpListenSocket::IdleCount() const {
  tz::CriticalSection::Lock lock(m_poolLock);
  return m_idle.size();
}

size_t CHttpListenSocket::BusyCount() const {
  tz::CriticalSection::Lock lock(m_poolLock);
  return m_busy.size();
}

size_t CHttpListenSocket::KeptBrowserCount() const {
  size_t kept = 0;
  tz::CriticalSection::Lock lock(m_poolLock);
  ForEachThreadLocked([&](const CHttpProxyConnectionThread& thread) { kept += thread.KeptBrowserCount(); });
  return kept;
}

std::vector<const CHttpProxyConnectionThread*> CHttpListenSocket::IdleThreads() const {
  tz::CriticalSection::Lock lock(m_poolLock);
  std::vector<const CHttpProxyConnectionThread*> threads;
  for (const auto& thread : m_idle) threads.push_back(thread.get());
  return threads;
}

void CHttpListenSocket::SetThreadBound(size_t bound) {
  tz::CriticalSection::Lock lock(m_poolLock);
  m_threadBound = std::max<size_t>(bound, 1);
}
