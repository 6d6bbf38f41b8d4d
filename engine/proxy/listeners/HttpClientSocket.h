#pragma once

#include "engine/proxy/listeners/ProxyListenersScope.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/net/LiveSocketList.h"
#include "common/net/ManagedSocket.h"
#include "engine/proxy/filters/HtmlFilterState.h"
#include "engine/proxy/listeners/MadeOnUse.h"
#include "platform/core/ScopedFd.h"

class CClientListEntry;
class CHtmlFilterProvider;
class CHttpHeader;
class CHttpProxyConnectionBase;

// The socket of one browser connection. It lives on its connection's thread, belongs to one
// connection, reads the browser's requests up to the end of their header blocks and hands
// each to the connection whole, passes later bytes through unchanged while the connection
// is in pass-through mode, and sends everything that goes back to the browser.
//
// Sends made before the first write notification, or while the socket cannot take more, are
// queued and go out in order on the next write notification; nothing ever spins on a full
// socket. A range of an open file waits in the queue as the range, not as a copy.
//
// A request header block longer than kMaxHeaderBlockBytes is refused with a 400 page, after
// which the socket only discards what the browser still sends until it can close without
// resetting the page away.
//
// Every operation runs on the connection's thread.
class CHttpClientSocket : public CManagedSocket {
 public:
  // A browser whose queue would pass this is dropped (Send fails).
  static constexpr size_t kMaxQueuedBytes = 64u * 1024 * 1024;
  // How long a refused browser may go on sending before the socket closes anyway.
  static constexpr uint32_t kDrainMs = 2000;

  // Joins the live browser-socket list and the managed list of the connection's host.
  CHttpClientSocket(CHttpProxyConnectionBase& connection, CLiveSocketList& browserList,
                    CLiveSocketList& managedList);
  ~CHttpClientSocket() override;

  CHttpProxyConnectionBase& Connection() const { return m_connection; }

  // Right after the accept: admits the browser when its address passes the IP masks;
  // otherwise closes it at once (the connection then deletes it).
  void OnConnect(int error) override;
  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnClose(int error) override;

  // Sends or queues `length` bytes; returns the length taken, or -1 after a send error
  // (a reset browser counts as having taken everything).
  int Send(const void* data, int length, int flags = 0);
  // Sends or queues `length` bytes of the open file `file` from `offset`, behind whatever
  // waits already; the queue holds the file open until they are out, and they are never
  // copied through this process. False after a send error, or when the file ends before
  // them; a file that ends while they wait resets the browser, who must not take what came
  // for the whole.
  bool SendFile(std::shared_ptr<const tz::ScopedFd> file, int64_t offset, int64_t length);
  // The next send is followed at once by another one of the same answer: the system holds
  // its bytes for it (MSG_MORE), so that the two leave together and wake the browser once.
  // Only for the next send (one that has to wait in the queue goes without it), and taken
  // back with false should that send not come.
  void MoreFollowsNextSend(bool follows = true) { m_moreFollows = follows; }
  // The answer that goes out now is the connection's last, and nothing is owed after it (no
  // filter's end): the system holds its sends' bytes (MSG_MORE; TCP_CORK for the bytes sent
  // from a file) until EndSends, which ends the stream right behind them, so that its last
  // bytes and the end leave together and wake the browser once.
  void HoldUntilEnd() { m_holdUntilEnd = true; }
  void EndSends();
  int Send(std::string_view data) { return Send(data.data(), static_cast<int>(data.size())); }

  // Stops and restarts reading from the browser (while a tunnel's server cannot keep up).
  void PauseReceive();
  void ResumeReceive();

  // The close probe: only when nothing is readable does it close the handle.
  void Close() override;
  // The idle sweep's close on this thread: the connection closes its sockets.
  void CloseAndDelete() override;
  // Drops the queue and shuts down and closes the handle (the owner deletes the object).
  void ShutdownAndClose() override;
  // Drops the queue and resets the connection, so the browser sees a failed reply rather
  // than one that ends like a complete one (the owner deletes the object).
  void Abort();

  // True when nothing is readable from the browser (it closed its side or sent nothing
  // more); sets quiet then. Outside the receive handler it first sends what the filter
  // still owes the previous response.
  bool CheckClosed();
  bool IsQuiet() const { return m_quiet; }
  bool IsInReceive() const { return m_inReceive; }
  bool IsClosed() const { return Handle() < 0; }
  // The browser ended its side: nothing more can come, so a kept connection ends too.
  bool HasPeerClosed() const { return m_peerClosed; }
  bool HasQueuedData() const { return !m_sendQueue.empty(); }
  size_t QueuedBytes() const { return m_queuedBytes; }
  // Asks for one OnBrowserBelowMark of the connection once the queue has gone down to
  // `bytes` (at once when it is there already); the browser's writable notice brings it.
  void NotifyWhenBelow(size_t bytes);
  // The browser was refused (IP masks) or its header was too large.
  bool IsRefused() const { return m_refused; }
  // A complete request header block has been handed to the connection.
  bool HasHandedOnRequest() const { return m_handedOnRequest; }
  // The peer is one of the engine's own fetch sockets (CInternalPeers), known once the
  // browser was admitted: only then may its requests' private fields be read.
  bool IsInternal() const { return m_internal; }

  // Sends the response's current chunk. The body of an html or text response goes through
  // the HTML filter for the request's host (from the header length on in chunk 0), which may
  // shorten it and hold back an element whose end has not come yet; any other chunk goes as
  // it is. Returns what Send returns. `textFlag` and `count` are the client list's (whether
  // the URL is a text page, and whether this chunk may record it).
  int SendBody(const CHttpHeader& request, const CHttpHeader& response, bool textFlag, bool count);
  // Whether SendBody would pass `response`'s body through the filter: its bytes may then
  // come late (held text, the blank fill at the end), so only a close tells where it ends.
  bool FiltersBody(const CHttpHeader& response) const;
  // Whether any body could go through the filter now (it is set and on).
  bool IsFilterOn() const;
  // The HTML filter for SendBody; null (the default) sends every body as it is.
  void SetHtmlFilter(CHtmlFilterProvider* filter) { m_htmlFilter = filter; }

  // Sends the text the filter held back and one blank per byte it removed, when it owes
  // any, and clears its state.
  void SendBlankFill();
  // When quiet: the blank fill; then, with nothing queued, the close check.
  void FinishUp();

  // The announced request this browser's connection serves now, as managers that subscribe
  // to requests in progress are told of it; null clears it. Under a lock of this socket's
  // own: it changes twice a request, and the browser-socket list's lock is every thread's.
  void SetRequestInProgress(std::unique_ptr<CHttpHeader> request);
  // Calls `visit` with the request in progress, if there is one, under that lock. From any
  // thread while the socket is listed (the browser-socket list's ForEach).
  void VisitRequestInProgress(const std::function<void(const CHttpHeader&)>& visit) const;

  // Marks kept for the client list, which sets them from other threads under its own lock:
  // whether this connection was counted, and whether the client list named its client a
  // prefetching or a scheduled one.
  bool IsCounted() const { return m_counted.load(); }
  void SetCounted() { m_counted.store(true); }
  bool IsPrefetchClient() const { return m_prefetchClient.load(); }
  void SetPrefetchClient() { m_prefetchClient.store(true); }
  bool IsSchedulerClient() const { return m_schedulerClient.load(); }
  void SetSchedulerClient() { m_schedulerClient.store(true); }
  // True for the first caller only: the first response bytes on a connection record the
  // client's server and page, once.
  bool TakeUrlRecording() { return !m_urlRecorded.exchange(true); }
  // The client this connection was counted for, so its later steps need not find it again.
  std::shared_ptr<CClientListEntry> KeptClient() const { return m_keptClient.load(); }
  void KeepClient(std::shared_ptr<CClientListEntry> client) { m_keptClient.store(std::move(client)); }
  // Run by the destructor once the socket has left the live lists, when set: whoever
  // counted this connection hears that it ended.
  void SetOnGone(std::function<void(CHttpClientSocket&)> onGone) { m_onGone = std::move(onGone); }

 private:
  friend class CHttpProxyConnectionBase;

  // True when a one-byte peek finds nothing (the stream ended, an error, or no data).
  bool NothingReadable();
  // Sends queued pieces in order until one would block; false after a hard error.
  bool FlushQueue();
  // Sends what it can of a file piece from `sent` on; false after a hard error or at the
  // file's early end.
  bool SendFromFile(const tz::ScopedFd& file, int64_t offset, size_t length, size_t* sent);
  // Takes new bytes of a request that is not passed through; false when the socket must
  // stop reading (the header was too large).
  bool TakeRequestBytes(std::string bytes, bool* handedOn);
  void RefuseHeader();
  // Discards what a refused browser still sends.
  void Drain();

  // The client list's marks, written from other threads.
  std::atomic<bool> m_urlRecorded{false};
  std::atomic<bool> m_schedulerClient{false};
  std::atomic<bool> m_prefetchClient{false};
  std::atomic<bool> m_counted{false};
  std::atomic<std::shared_ptr<CClientListEntry>> m_keptClient;

  CHttpProxyConnectionBase& m_connection;
  CLiveSocketList& m_browserList;
  CLiveSocketList::Position m_browserPosition;

  bool m_inReceive = false;
  bool m_closePending = false;
  bool m_peerClosed = false;
  bool m_deletePending = false;  // the connection deleted the socket during its receive
  bool m_quiet = false;
  bool m_writable = false;
  bool m_moreFollows = false;  // MoreFollowsNextSend
  bool m_refused = false;
  bool m_internal = false;
  bool m_shutAfterSend = false;  // shut the sending side once the queue is empty
  bool m_holdUntilEnd = false;   // HoldUntilEnd
  bool m_corked = false;         // TCP_CORK set for HoldUntilEnd's file sends
  bool m_receivePaused = false;
  bool m_handedOnRequest = false;
  uint32_t m_drainStart = 0;

  // A copy of bytes, or a range of an open file.
  struct QueuedPiece {
    std::string bytes;
    std::shared_ptr<const tz::ScopedFd> file;
    int64_t offset = 0;  // the range's start in the file
    size_t size = 0;
  };
  // A list rather than a deque: an empty one holds no memory, and most browsers are idle.
  std::list<QueuedPiece> m_sendQueue;
  size_t m_queuedBytes = 0;
  bool m_lowMarkArmed = false;
  size_t m_lowMark = 0;
  size_t m_frontSent = 0;  // bytes of the queue's first piece that went out already

  std::string m_heldHeader;
  std::function<void(CHttpClientSocket&)> m_onGone;

  CHtmlFilterProvider* m_htmlFilter = nullptr;
  mutable std::mutex m_requestLock;
  std::unique_ptr<CHttpHeader> m_requestInProgress;

  CMadeOnUse<CHtmlFilterState> m_filterState;  // made with the first filtered body
  int32_t m_filterChunkIndex = 0;  // the chunk the filter saw last; kept, though nothing reads it today
};
