#pragma once

#include "engine/proxy/connection/ProxyConnectionScope.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "common/net/ManagedSocket.h"

class CKeptServerSockets;

// The connection of one browser request to its origin server, the upstream proxy or a
// tunnel's far end. It sends what the connection gives it (queued until the socket is
// writable, never spinning on a full socket) and hands every byte that comes back, unchanged,
// to the connection, through the few calls of Owner. The connection owns it; once the
// connection lets it go (ForgetConnection) it reports nothing more.
//
// Every operation runs on the connection's thread.
class CHttpServerSocket : public CManagedSocket {
 public:
  // A server that would have more than this waiting for it is given up (SendBytes fails).
  static constexpr size_t kMaxQueuedBytes = 64u * 1024 * 1024;
  // One read takes up to this much: fewer, larger reads move a tunnel's bulk faster.
  static constexpr size_t kReadBufferBytes = 256u * 1024;

  // What the socket tells the connection that owns it, and asks of it.
  class Owner {
   public:
    virtual void OnServerConnected(CHttpServerSocket& socket, int error) = 0;
    virtual void OnServerData(CHttpServerSocket& socket, const char* data, int length) = 0;
    virtual void OnServerClosed(CHttpServerSocket& socket, int error) = 0;
    virtual void OnServerSendFailed(CHttpServerSocket& socket, int error) = 0;
    virtual void OnServerSwept(CHttpServerSocket& socket) = 0;
    // A tunnel's bulk moves between the two sockets outside the socket's own reads and
    // sends. OnBulkFromServer: a read came back full; true when the server's side is
    // spliced from now on.
    virtual bool IsSplicedFromBrowser() const = 0;
    virtual bool IsSplicedToBrowser() const = 0;
    virtual bool OnBulkFromServer() = 0;
    virtual void PumpToBrowser() = 0;
    virtual void PumpToServer() = 0;

   protected:
    ~Owner() = default;
  };

  // Listed in `sockets` (the idle sweep's) while it lives.
  CHttpServerSocket(CLiveSocketList& sockets, Owner& owner);
  ~CHttpServerSocket() override;

  // Creates the handle and starts connecting to a dotted address: 0 while connecting
  // (OnConnect follows), else the error of an attempt that failed at once; `createFailed`
  // tells a handle that could not be made.
  int Start(const std::string& dotted, unsigned port, bool* createFailed);

  // Sends or queues the bytes; false after a send error.
  bool SendBytes(std::string_view bytes);
  bool IsConnected() const { return m_connected; }
  size_t QueuedBytes() const { return m_queuedBytes; }

  void ForgetConnection() { m_connection = nullptr; }
  // Held open between requests by the thread's kept sockets, which hear whatever the server
  // does meanwhile; then handed to the connection of the next request to the same server.
  void Park(CKeptServerSockets& kept);
  void Attach(Owner& connection);
  bool IsParked() const { return m_parkedIn != nullptr; }

  // Marks the socket active, and that bytes moved on it either way (the silence bound).
  // It stands in for the managed socket's own, so every caller that marks the socket
  // active counts.
  void Touch() {
    m_moved = true;
    CManagedSocket::Touch();
  }
  // From the connection thread's tick: true once nothing has moved for `boundMs` up to
  // `now`. A read that the engine paused (a slow browser, a yielding prefetch) is not the
  // server's silence. The first call starts the count.
  bool IsSilentFor(uint32_t now, uint32_t boundMs);
  // The server has sent something on this socket.
  bool HasReceived() const { return m_received; }

  // Stops and restarts reading from the server (while the browser cannot keep up).
  void PauseReceive();
  void ResumeReceive();
  bool IsReceivePaused() const { return m_receivePaused; }

  void OnConnect(int error) override;
  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnClose(int error) override;
  // The idle sweep: the connection lets the socket go.
  void CloseAndDelete() override;

 private:
  bool Flush();
  char* ReadBuffer();

  Owner* m_connection;
  CKeptServerSockets* m_parkedIn = nullptr;
  bool m_connected = false;
  bool m_writable = false;
  bool m_receivePaused = false;
  bool m_received = false;
  bool m_moved = true;  // since the last look of the silence bound
  uint32_t m_stillSince = 0;
  std::unique_ptr<char[]> m_readBuffer;  // made at the first read
  std::deque<std::string> m_queue;
  size_t m_frontSent = 0;
  size_t m_queuedBytes = 0;
};
