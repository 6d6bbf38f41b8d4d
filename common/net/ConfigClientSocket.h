#pragma once

#include "common/net/NetScope.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/net/FrameReader.h"
#include "common/net/FrameWriter.h"
#include "platform/net/AsyncSocket.h"
#include "platform/thread/CriticalSection.h"

class CConfigListenSocket;

// One accepted connection of a message server: a manager on the configuration server, a
// monitor on the link engine's server, a client of the link monitor's tray extension.
//
// Frames, both ways: a 32-bit little-endian payload length, then the payload. A declared
// length of 0 or above the connection's bound (kMaxPayload unless its protocol gives less)
// closes the connection; a peer may send several frames at once or split one (its length
// prefix too) across many reads.
//
// Threads. The connection lives on its server's thread: it is created there, its notices
// arrive there and it is freed there. Send may be called from any thread. Every payload
// goes into the send queue under the send lock, in the order of the calls, and is written
// on the server's thread only: at once when Send runs there and the connection is
// writable, else by a call posted to that thread, or by the writable report after a send
// that would have blocked. Nothing waits for a slow peer: the queue just grows, and a peer
// whose queue would pass its bound (kMaxQueuedBytes unless its protocol gives less) is
// dropped. Payloads sent before the connection's first writable report wait in the queue
// for it.
//
// Other threads reach a connection only through its server (under the client-array lock,
// which keeps it alive while they use it), never through a pointer kept from earlier.
//
// Lifetime. The server owns its connections. A connection closes through OnClose (the
// peer's end of stream, a reset, a refusal, a bad frame, a failed send, CloseLater), which
// takes it out of the client array, tells the owner and frees it. While one of the owner's
// hooks runs for it (a received message being handled, say), the free waits until the hook
// has returned.
//
// Lock order: the receive lock (held while received payloads are handled); the locks the
// handlers take; the server's client-array lock; the send lock. A closing connection leaves
// the client array before it takes its send lock.
class CConfigClientSocket : public tz::AsyncSocket {
 public:
  // Largest payload either way: 16 MiB.
  static constexpr uint32_t kMaxPayload = CFrameReader::kMaxPayload;
  // A peer whose unsent bytes would pass this (64 MiB) is dropped.
  static constexpr size_t kMaxQueuedBytes = CFrameWriter::kMaxQueuedBytes;

  // The login pair of the configuration protocol, as it arrives: touched on the server's
  // thread only.
  struct LoginState {
    bool userIdReceived = false;
    bool passwordReceived = false;
    std::string userId;
    std::string password;
  };

  // `maxPayload` bounds the frames received (1 to kMaxPayload) and `maxQueuedBytes` the
  // unsent bytes: a protocol whose messages are all short gives its connections smaller
  // bounds, so that a peer cannot make the server hold more than its longest message.
  explicit CConfigClientSocket(CConfigListenSocket& server, uint32_t maxPayload = kMaxPayload,
                               size_t maxQueuedBytes = kMaxQueuedBytes);
  ~CConfigClientSocket() override;

  // Frames `payload` (1 byte to kMaxPayload) and sends or queues it; from any thread (see
  // above). Returns the payload's length, or -1 when the payload is empty or too long, the
  // connection is closing, or the queue would pass its bound (the peer is then dropped).
  int Send(std::string_view payload);
  // The same for a whole frame, length prefix included, that a broadcast shares between
  // its connections.
  int SendFrame(std::shared_ptr<const std::string> frame);

  // Closes the connection from its thread's loop, soon: OnClose(error) runs there. From any
  // thread, and from inside a hook of this connection. What is still queued is discarded.
  void CloseLater(int error = 0);

  // The peer's dotted address, read when the connection was accepted.
  const std::string& PeerAddress() const { return m_peerAddress; }
  // The server, or null once the server was deleted under a running hook.
  CConfigListenSocket* Server() const { return m_server; }

  // Protocol state that broadcasts from any thread read (CConfigServerOwner's
  // MayReceiveBroadcast and the filters of CConfigListenSocket::Broadcast).
  bool IsLoggedIn() const { return m_loggedIn.load(); }
  void SetLoggedIn(bool loggedIn) { m_loggedIn.store(loggedIn); }
  bool WantsRequests() const { return m_wantsRequests.load(); }
  void SetWantsRequests(bool wants) { Subscribe(m_wantsRequests, s_requestSubscribers, wants); }
  bool WantsClientList() const { return m_wantsClientList.load(); }
  void SetWantsClientList(bool wants) { Subscribe(m_wantsClientList, s_clientListSubscribers, wants); }
  // Whether any connection of the process wants them: every request of the proxy road is
  // announced, and without this each would build its notice and walk the managers for nobody.
  static bool AnyWantsRequests() { return s_requestSubscribers.load(std::memory_order_relaxed) > 0; }
  static bool AnyWantsClientList() { return s_clientListSubscribers.load(std::memory_order_relaxed) > 0; }
  LoginState& Login() { return m_login; }

  // The first writable report has come (the "writable event").
  bool IsWritable() const;
  // Bytes in the send queue, length prefixes included, not yet written.
  size_t QueuedBytes() const;
  // Bytes of an incomplete frame held by the reader (server's thread).
  size_t HeldBytes() const { return m_reader.HeldBytes(); }
  bool IsClosing() const { return m_closing.load(); }

  // Builds a frame: the 4-byte length, then the payload.
  static std::shared_ptr<const std::string> MakeFrame(std::string_view payload);
  static std::shared_ptr<const std::string> MakeTextFrame(std::string_view text);

  // The socket's notices (server's thread).
  void OnReceive(int error) override;
  void OnSend(int error) override;
  // Closes the socket and frees the connection (after the running hook, if one runs); the
  // error goes to the owner's OnClientClosed.
  void OnClose(int error) override;

 protected:
  // Keeps the connection alive across a call of one of the owner's hooks (and across what a
  // protocol runs for it later on its own, a timer say). LeaveHook returns false when the
  // connection was freed on the way out (a close that came during the hook, or a server
  // that went away): the caller must not touch it then.
  void EnterHook() { ++m_hookDepth; }
  bool LeaveHook();

 private:
  friend class CConfigListenSocket;
  class Context;
  struct ContextDeleter {
    void operator()(Context* context) const;
  };

  // Reads what is waiting and hands out complete frames; false when the connection is
  // going away.
  bool ReadAndDispatch();

  // All with the send lock held.
  void FlushLocked();
  void PostFlushLocked();
  void DiscardQueueLocked();
  void DropLocked(int error);
  // Posts `call` to the connection's thread; with the send lock held, or on that thread.
  void Post(std::function<void(CConfigClientSocket&)> call);
  // Posts OnClose(error), whatever the closing state (server's thread).
  void RepostClose(int error);
  void RunPostedFlush();

  // The server is going away while a hook of this connection runs: the connection closes
  // and takes itself over, to be freed when the hook returns.
  void Orphan(std::unique_ptr<CConfigClientSocket> self);
  // Takes the connection out of the server and frees it (now, or after the hook).
  void FinishClose(int error);

  CConfigListenSocket* m_server;
  std::string m_peerAddress;

  // Server's thread only.
  int m_hookDepth = 0;
  bool m_receiveBusy = false;
  bool m_receiveDeferred = false;
  bool m_closePending = false;
  int m_pendingError = 0;
  bool m_greeted = false;
  CFrameReader m_reader;  // holds the bytes of frames not yet complete
  LoginState m_login;
  std::unique_ptr<CConfigClientSocket> m_self;  // set once orphaned
  tz::CriticalSection m_receiveLock;

  std::atomic<bool> m_loggedIn{false};
  std::atomic<bool> m_wantsRequests{false};
  std::atomic<bool> m_wantsClientList{false};
  static void Subscribe(std::atomic<bool>& flag, std::atomic<int>& count, bool wants) {
    if (flag.exchange(wants) != wants) count.fetch_add(wants ? 1 : -1);
  }
  static inline std::atomic<int> s_requestSubscribers{0};
  static inline std::atomic<int> s_clientListSubscribers{0};

  // Under the send lock.
  mutable tz::CriticalSection m_sendLock;
  CFrameWriter m_writer;
  bool m_writable = false;      // the first writable report came
  bool m_waitWritable = false;  // a send would have blocked: the next writable report flushes
  bool m_flushPosted = false;
  std::atomic<bool> m_closing{false};
  // Receives calls posted from other threads; goes with the connection.
  std::unique_ptr<Context, ContextDeleter> m_context;
};
