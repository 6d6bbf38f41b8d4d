#pragma once

#include "engine/proxy/listeners/ProxyListenersScope.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/net/ManagedSocket.h"
#include "platform/thread/CriticalSection.h"
#include "platform/thread/RunGate.h"

class CHttpHeader;
class CHttpProxyConnectionThread;
class CProxyHost;
class QObject;
class QTimer;

// One of the proxy's listening sockets, with its idle and busy pools of connection threads.
//
// It lives on the engine thread. When browsers connect it accepts them there, as long as
// connections wait, and hands each accepted handle to a thread of its pool, which owns the
// socket from then on: the engine thread never waits for a connection thread. Each thread
// serves any number of browsers from its own event loop. The hand-over takes the first idle
// thread; with none idle, a new one while fewer than the thread bound (ThreadBound, the
// running cap) serve browsers without waiting inside a handler; past the bound, the busy
// thread that neither runs nor waits in a handler and serves the fewest browsers. A thread is
// busy from the moment it is chosen until its last connection is deleted; then it goes to the
// end of the idle pool, so idle threads are reused in the order they became idle. Browsers
// are taken from the kernel's queue oldest first, so they are served in the order they
// connected. Threads that have been idle for a minute end (SweepIdleThreads), down to a small
// reserve; the others stay pooled until the listening socket goes.
//
// Once the pool is at its bound, a new browser would go to a busy thread anyway, and handing
// it over costs a post and a wake-up of that thread for each browser, with the engine thread
// sharing the cores with the threads it feeds. From then on the pool's threads take new
// browsers from the kernel's queue themselves (ThreadsAccept), each from its own loop and
// between its handlers, through a handle of the socket of its own, and the engine thread
// stops accepting. It looks every kThreadsAcceptCheckMs whether they still can: once none
// serves browsers, or fewer than the bound could take one (the others wait inside a
// handler), it accepts again itself, so that new threads are made as above.
//
// A browser is accepted only while a running slot is free for it
// (CHttpProxyConnectionThread::RunningGate): while every slot is taken, accept notices are
// off and the browsers wait in the kernel's queue, in order, for the socket's turn at the
// gate. The slot is given back once the handle is on its way; the browser's handlers take
// theirs on its thread.
//
// A browser whose handle would leave fewer descriptors than the reserve of ProxyBounds.h,
// or that would need a thread when none can be made and none serves browsers already (one
// that does takes it beside its others), is closed at once: the engine never runs itself out
// of descriptors by accepting.
//
// The idle sweep never closes it (IsBusy).
class CHttpListenSocket : public CManagedSocket {
 public:
  // Opens the socket on `bindAddress` (every local address when empty) and `port`, and
  // listens with a backlog of 5, reporting each step to the host: 103 or 106, then 104 or
  // 105. When it does not listen, the host hears message 146 (OnListenFailure, with a box
  // when `showError`). A socket that does not listen stays in place and serves nobody.
  // It joins the host's managed list, or `managedList`.
  CHttpListenSocket(CProxyHost& host, const std::string& bindAddress, int32_t port, bool showError);
  CHttpListenSocket(CProxyHost& host, const std::string& bindAddress, int32_t port, bool showError,
                    CLiveSocketList& managedList);
  // Closes the socket, then stops every thread of the idle pool and then of the busy pool
  // (a thread that does not end within 10 s is abandoned). On the engine thread.
  ~CHttpListenSocket() override;

  bool IsListening() const { return m_listening.load(std::memory_order_acquire); }
  const std::string& BindAddress() const { return m_bindAddress; }
  int32_t Port() const { return m_port; }

  void OnAccept(int error) override;
  bool IsBusy() const override { return true; }
  // Owned by the engine's list of listening sockets, never freed by the sweep.
  void CloseAndDelete() override { ShutdownAndClose(); }

  // From a connection thread whose event loop is about to wait for its next event: on a
  // single core, the browsers that came while every running slot was taken are accepted
  // now, all together (see WaitForSlot). Cheap when nothing waits for it.
  void NoteThreadIdle();

  // From a pool thread's own loop, outside every handler, while ThreadsAccept(): takes
  // browsers waiting in the kernel's queue from `listenHandle` (the thread's own handle of
  // this socket), at most kAcceptsPerTurn (more on one core), each with the running slot its
  // first handler then runs in (an idle thread becomes busy with its first). kNoSlot: no
  // slot was free, and the thread stops watching until its loop's next pass. kLeftToOthers:
  // threads keeping fewer browsers are to take them, and it looks again after a rest.
  enum class AcceptTurn { kTaken, kNoSlot, kLeftToOthers };
  AcceptTurn AcceptOnThread(CHttpProxyConnectionThread& thread, int listenHandle);
  bool ThreadsAccept() const { return m_threadsAccept.load(std::memory_order_acquire); }

  // Pool moves, from the threads themselves; nothing while the engine shuts down or this
  // socket goes.
  void MoveToIdle(CHttpProxyConnectionThread& thread);
  void MoveToBusy(CHttpProxyConnectionThread& thread);

  // Close requests for busy connections: scheduled fetches, prefetches, or the one whose
  // connection id a manager's request record names. Each takes the threads and connection
  // ids under the pool lock and posts after it; a connection that ended meanwhile is not
  // touched. Return the number of close requests posted.
  int CloseScheduledConnections();
  int ClosePrefetchConnections();
  int CloseRequestConnection(const CHttpHeader& request);
  int CloseRequestConnection(uint32_t connectionId);

  // On the engine thread, from its timer every kIdleSweepMs (tests call it themselves):
  // ends the threads that have been idle for kIdleThreadMs, oldest first, while more than
  // kIdleThreadReserve are idle. Returns how many ended.
  size_t SweepIdleThreads();
  // The highest handle a browser connection may have (the rest is the reserve).
  int AcceptBound() const { return m_acceptBound; }
  // Threads serving browsers, not counting those that wait inside a handler, past which new
  // browsers share the threads there are (the running cap unless set; at least 1).
  size_t ThreadBound() const {
    tz::CriticalSection::Lock lock(m_poolLock);
    return m_threadBound;
  }
  void SetThreadBound(size_t bound);

  // Pool sizes and the threads in pool order (tests and the tray).
  size_t IdleCount() const;
  size_t BusyCount() const;
  // The browsers its threads keep for a next request.
  size_t KeptBrowserCount() const;
  std::vector<const CHttpProxyConnectionThread*> IdleThreads() const;

 private:
  using Pool = std::list<std::unique_ptr<CHttpProxyConnectionThread>>;
  // Under the pool lock: `visit` for every thread of both pools.
  template <typename Visit>
  void ForEachThreadLocked(Visit&& visit) const {
    for (const Pool* pool : {&m_busy, &m_idle}) {
      for (const auto& thread : *pool) visit(*thread);
    }
  }

  struct Target {
    CHttpProxyConnectionThread* thread;
    uint32_t connectionId;
  };
  // Closes the connections of busy threads whose request kind has `kind` set (0: the one
  // with `connectionId`).
  int CloseMatching(uint32_t kind, uint32_t connectionId);
  // Accepts while connections wait; `haveSlot`: a running slot is held for the first.
  void AcceptWaiting(bool haveSlot);
  // The same on a single core: every waiting handle is taken first, under the one slot,
  // and the handles are handed over after.
  void AcceptWaitingTogether(bool haveSlot);
  // After an accept failed: reports the failure and pauses for a shortage of resources,
  // unless it only means that nothing waits (or the browser left first).
  void OnAcceptFailed(int error);
  // Hands `fd` to a pool thread (the caller holds a running slot meanwhile).
  void HandOver(int fd, const tz::PeerName& peer);
  // Under the pool lock, with no idle thread: the busy thread a new browser would share, or
  // null; `wantNew`: a new thread is due instead.
  CHttpProxyConnectionThread* ChooseBusyThreadLocked(bool* wantNew) const;
  // Past the bound, threads that wait in a handler are made up for by new ones, up to this
  // many times the bound in all.
  static constexpr size_t kWaitingThreadsPerThread = 4;
  // Every running slot is taken: accept notices stop until the gate hands this socket one.
  // On a single core the socket first waits for the thread that holds the slot to run out
  // of work (NoteThreadIdle), at most kIdleAcceptWaitMs, and only then queues for the slot:
  // taking browsers one by one between two of its handlers would cost two thread switches
  // a browser on the one core.
  void WaitForSlot();
  void QueueForSlot();
  void OnThreadIdle();
  void OnSlotGranted();
  static constexpr int kIdleAcceptWaitMs = 2;
  struct SlotWait;
  // From any thread: runs `step` on the engine thread, unless the socket is gone by then.
  void PostToEngineThread(void (CHttpListenSocket::*step)());
  // The threads take over the accepting, or give it back to the engine thread (which
  // then accepts as before); the check runs on the engine thread's timer while they have it.
  void StartThreadsAccepting();
  void StopThreadsAccepting();
  void ResumeOwnAccepting();
  void CheckThreadsAccepting();
  // One more browser for `thread`, which accepts it itself: false once it is ending.
  bool TakeServed(CHttpProxyConnectionThread& thread);
  static constexpr int kThreadsAcceptCheckMs = 20;
  static constexpr int kAcceptsPerTurn = 4;
  // The fewest kept browsers served by another thread that takes browsers itself now
  // (SIZE_MAX when there is none). A thread with kKeptSlack more than that leaves the queue
  // to the others (CHttpProxyConnectionThread::kListenRestMs at a time), unless none of them
  // has accepted for kLeftToOthersMs since it began to.
  size_t FewestKeptByOthers(const CHttpProxyConnectionThread& thread) const;
  static constexpr size_t kKeptSlack = 1;
  static constexpr uint32_t kLeftToOthersMs = 10;
  // Stops watching for connections for a moment after an accept failed for want of
  // resources, so that the engine thread does not spin on a queue it cannot take from.
  void PauseAccepting();
  // A browser this socket cannot serve now: closed at once, reported (with `error`) once
  // per spell of refusals.
  void Refuse(int fd, int error);

  CProxyHost& m_host;
  const std::string m_bindAddress;
  const int32_t m_port;
  std::atomic<bool> m_listening{false};

  mutable tz::CriticalSection m_poolLock;
  Pool m_idle;
  Pool m_busy;
  bool m_closing = false;  // the destructor runs: pool moves do nothing
  uint32_t m_sweepTick;    // the tick of the last sweep, under the pool lock
  // Close requests between choosing their threads and posting to them, under the pool
  // lock: while there are any, the sweep ends no thread (one may be about to get a post).
  int m_closesInFlight = 0;

  int m_acceptBound;
  size_t m_threadBound;                      // under the pool lock
  std::atomic<bool> m_refusing{false};       // browsers are being refused: reported already
  std::atomic<bool> m_threadsAccept{false};  // the pool's threads accept (ThreadsAccept)
  std::atomic<uint64_t> m_threadAccepts{0};  // browsers the threads accepted themselves

  std::unique_ptr<QObject> m_timerContext;  // engine-thread timers that die with the socket
  std::shared_ptr<SlotWait> m_slotWait;     // shared with the gate's call while one is queued
  bool m_waitingForSlot = false;
  bool m_slotQueued = false;  // m_slotTicket is in the gate's queue
  tz::RunGate::Ticket m_slotTicket = 0;
  std::unique_ptr<QTimer> m_sweepTimer;
  std::unique_ptr<QTimer> m_threadsAcceptTimer;
};
