#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include "platform/net/SocketError.h"

class QThread;

namespace tz {

class KernelPipe;

// An IPv4 peer as accept found it, both numbers in host order.
struct PeerName {
  uint32_t address = 0;
  uint16_t port = 0;
};

// A non-blocking IPv4 TCP socket whose events arrive as virtual calls on the thread that owns
// it, with the notification rules the engine's socket code was written against:
//   accept  - one OnAccept per waiting connection; no further one until Accept is called, so
//             a handler that pumps events before accepting is not told twice;
//   connect - OnConnect(0 or the error) once a pending Connect ends, before any OnSend;
//   receive - OnReceive while data waits, re-armed by each Receive call (and by AsyncSelect);
//   send    - OnSend once when the connection is up (after connect, accept or attach), then
//             only after a Send failed with kWsaeWouldBlock and the socket can take data again;
//   close   - OnClose once at the end of the stream (0) or on a reset (kWsaeConnReset...),
//             and only after the data that arrived before it has been read.
// The owner is the thread that created, accepted or attached the current handle (before
// that, the thread that constructed the object); it must run a Qt event loop, and handlers
// are called on it only. Calls may come from any thread: Create, Attach and Accept's `into`
// make the calling thread the owner, whatever else changes what is watched is carried out on
// the owner by a posted step, Close from another thread is posted whole, and only Detach
// must be called on the owner. An object is destroyed on its owner thread (PostDelete from
// elsewhere). Errors are the Winsock numbers of SocketError.h, kept per socket.
class AsyncSocket {
 public:
  // Notification selection (AsyncSelect); out-of-band data is never reported.
  static constexpr long kFdRead = 0x01;
  static constexpr long kFdWrite = 0x02;
  static constexpr long kFdOob = 0x04;
  static constexpr long kFdAccept = 0x08;
  static constexpr long kFdConnect = 0x10;
  static constexpr long kFdClose = 0x20;
  static constexpr long kAllEvents = 0x3F;

  // ShutDown directions.
  static constexpr int kReceives = SHUT_RD;
  static constexpr int kSends = SHUT_WR;
  static constexpr int kBoth = SHUT_RDWR;

  AsyncSocket();
  virtual ~AsyncSocket();
  AsyncSocket(const AsyncSocket&) = delete;
  AsyncSocket& operator=(const AsyncSocket&) = delete;

  // Opens a stream socket bound to the dotted address ("" or "0.0.0.0": every local
  // address) and port (0: any), selecting `events`. A fixed port gets SO_REUSEADDR, so that
  // a listener can come back at once after a restart.
  bool Create(unsigned port = 0, const std::string& address = std::string(), long events = kAllEvents);
  bool Listen(int backlog = 5);
  // Takes one waiting connection into `into`, which must hold no handle. The new socket
  // belongs to the calling thread (which may be another than this listener's owner) and has
  // this listener's selection. Fails with kWsaeWouldBlock when nothing waits. Re-arms this
  // listener's OnAccept either way, except after a failure for want of descriptors or
  // memory (kWsaeMFile, kWsaeNoBufs): then the connection stays waiting and OnAccept comes
  // again only after a short pause, so that a listener at the descriptor limit does not spin.
  bool Accept(AsyncSocket& into);
  // Takes one waiting connection and returns its handle (non-blocking, close-on-exec, now
  // the caller's, to Attach on the thread that will serve it), or -1: kWsaeWouldBlock when
  // nothing waits. On the owner thread it re-arms OnAccept like Accept (with the same pause);
  // from another thread
  // it leaves the listener's notices and its last error as they are (a failure there is
  // the owner's to meet and report on its own accept). `peer`, when given, receives the
  // connection's peer, for AttachAccepted.
  int AcceptHandle(PeerName* peer = nullptr);
  // Connects to a dotted address. Normally false with kWsaeWouldBlock: OnConnect follows.
  // Another error means the attempt failed at once and nothing will be reported for it.
  bool Connect(const std::string& address, unsigned port);

  // Bytes sent or -1 (GetLastError). Never raises SIGPIPE.
  int Send(const void* data, int length, int flags = 0);
  // Bytes received, 0 at the end of the stream, or -1. MSG_PEEK leaves the data waiting.
  int Receive(void* buffer, int length, int flags = 0);
  // For an owner whose OnReceive reads until a read comes up short, ends the stream or fails
  // (and who selects kFdRead): its receive notices come without the one-byte probe that
  // tells data from the end of the stream and from a reset, a system call a notice. The end
  // or the reset its Receive meets is reported by the next notice, as the close.
  void ReceiveWithoutProbe();
  // The same two moves into and out of a kernel pipe, so that a relay passes a stream on
  // without copying it through user space: ReceiveInto takes up to `length` waiting bytes
  // into `pipe` (0 at the end of the stream; -1 with kWsaeWouldBlock when nothing waits or
  // the pipe has no room), SendFrom sends up to `length` of the pipe's bytes. Notices are
  // re-armed as by Receive and Send.
  int ReceiveInto(KernelPipe& pipe, int length);
  int SendFrom(KernelPipe& pipe, int length);
  // Sends up to `length` bytes of the open file `file` from `offset`, which the kernel takes
  // from the file itself rather than through this process (sendfile). Returns the bytes sent,
  // 0 when the file ends at `offset`, or -1; notices are re-armed as by Send.
  int SendFile(int file, int64_t offset, int length);
  // FIONREAD: bytes waiting to be read. FIONBIO: 0 makes the socket blocking, which needs
  // the notifications stopped first (AsyncSelect(0)); AsyncSelect makes it non-blocking again.
  bool IOCtl(long command, unsigned long* argument);
  // Changes the selection; selected conditions that hold now are reported again (data
  // waiting, a connection waiting, the end of the stream, and an OnSend still owed).
  bool AsyncSelect(long events = kAllEvents);
  // A shut-down of the receive direction also ends receive and close notices.
  bool ShutDown(int how = kSends);
  // Whether this handle's sends have been shut down.
  bool SendsShut() const;
  // Closes the handle at once on the owner thread; from another thread, PostClose.
  void Close();

  // Asks the owner thread to Close, or to delete this object (which must come from new).
  // Both return at once; nothing happens when the owner thread no longer runs its loop.
  void PostClose();
  void PostDelete();

  // Hands the handle over: Detach (owner thread) gives it up without closing it or changing
  // its mode; Attach on any thread makes that thread the owner, selects `events` and reports
  // what holds now (a waiting connection or data, the end of the stream, and one OnSend for
  // a connected socket). A handle belongs to one object at a time: to accept on another
  // thread's listener, call that listener's Accept rather than attaching its handle.
  // The proxy hands its accepted browsers over with AttachAccepted; Attach and Detach are
  // kept, though nothing calls them today, for a handle of any other origin.
  bool Attach(int fd, long events = kAllEvents);
  // Attach for a handle that AcceptHandle returned, with the peer it found: the handle is
  // known to be a connected, non-blocking stream with room to send, so none of that is asked
  // of the system again, and GetPeerName answers from `peer`.
  bool AttachAccepted(int fd, const PeerName& peer, long events = kAllEvents);
  int Detach();

  bool GetPeerName(std::string& address, unsigned& port) const;
  bool GetSockName(std::string& address, unsigned& port) const;

  int GetLastError() const { return m_lastError.load(std::memory_order_relaxed); }
  int Handle() const;
  QThread* OwnerThread() const;
  bool IsOwnerThread() const;

  virtual void OnAccept(int error);
  virtual void OnConnect(int error);
  virtual void OnReceive(int error);
  virtual void OnSend(int error);
  virtual void OnClose(int error);

 private:
  class Host;
  class Notifier;
  struct HostDeleter {
    void operator()(Host* host) const;
  };
  enum class Report { kNone, kAccept, kConnect, kReceive, kSend, kClose };

  bool Fail(int socketError) const;
  template <typename Move>
  int SendWith(Move&& move);
  // `wanted` bytes at most: a 0 for more than none is the end of the stream.
  template <typename Move>
  int ReceiveWith(int wanted, Move&& move);
  bool FailErrno(int errnoValue) const { return Fail(SocketErrorFromErrno(errnoValue)); }
  // Makes the calling thread the owner; needs m_lock held and no handle.
  void TakeOwnershipLocked();
  // Installs `fd` with its notifiers on the calling thread.
  void InstallLocked(int fd, long events);
  // Gives up the handle's notifiers and returns the handle (still open); m_lock held.
  int ReleaseHandleLocked();
  void ResetStateLocked();
  // Holds back OnAccept for a short pause (m_lock held); ResumeAccepting ends it.
  void PauseAcceptingLocked();
  void ResumeAccepting();
  // Brings the notifiers in line with the state, on the owner thread (posting from others).
  void RequestUpdate();
  void UpdateNotifiers();
  void HandleReadable();
  void HandleWritable();
  // A posted stand-in for the write notice: reports as it would when the handle has room.
  void HandleWriteProbe();
  void Deliver(Report report, int error);
  template <typename F>
  void PostToOwnerLocked(F&& call);

  mutable std::mutex m_lock;
  std::unique_ptr<Host, HostDeleter> m_host;
  int m_fd = -1;
  long m_events = 0;
  bool m_listening = false;
  bool m_connecting = false;
  bool m_readArmed = false;  // a read-side notice may be given when the handle is readable
  bool m_sendOwed = false;   // an OnSend is due when the handle is writable
  bool m_closeReported = false;
  bool m_probeFree = false;  // ReceiveWithoutProbe
  bool m_endSeen = false;    // a Receive met the end of the stream or a reset
  bool m_receivesShut = false;
  bool m_sendsShut = false;
  bool m_acceptPaused = false;  // OnAccept held back after a shortage (see Accept)
  int m_pendingCloseError = 0;  // found by Attach, reported with the close
  // The send buffer is known to have room: nothing has been sent since an accept or a
  // finished connect left it empty, so the first write report needs no probe.
  bool m_roomKnown = false;
  bool m_peerKnown = false;  // m_peer holds the peer, as accept found it
  PeerName m_peer;
  mutable std::atomic<int> m_lastError{0};
};

}  // namespace tz
