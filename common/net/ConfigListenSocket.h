#pragma once

#include "common/net/NetScope.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/ConfigClientSocket.h"
#include "common/net/ConfigServerOwner.h"
#include "common/records/ObjectMessage.h"
#include "platform/net/AsyncSocket.h"
#include "platform/thread/CriticalSection.h"

class CErrorSink;
class CTzObject;

// The server end of the message layer: a listening socket, the array of its connections in
// the order they were accepted, and the sends to one connection or to every connection
// that may receive broadcasts. What runs on it (admission, handling of received payloads,
// who hears a broadcast) is its owner's (CConfigServerOwner).
//
// The server, its connections and the owner's hooks live on the thread that made the
// server, which must run an event loop. The sends (SendText, SendObject, Broadcast...) and
// ForEachClient may be called from any thread; they take the client-array lock, then each
// connection's send lock, and never wait for a peer (see CConfigClientSocket).
class CConfigListenSocket : public tz::AsyncSocket {
 public:
  using ClientFilter = std::function<bool(const CConfigClientSocket&)>;

  // Opens the server: a stream socket bound to `bindAddress` (every address when empty)
  // and `port` (0: any free port), listening with a backlog of 5. With `errors`, reports
  // the steps with the engine's texts and kinds: created (103, kind 0), listening (104,
  // kind 0), unable to listen (105, kind 2), unable to create (106, kind 3), each with the
  // socket error as the code. A server that does not listen stays in place and reaches no
  // connection; IsListening tells.
  CConfigListenSocket(CConfigServerOwner& owner, const std::string& bindAddress, unsigned port,
                      CErrorSink* errors = nullptr);
  // Closes the listening socket and frees every connection without calling the owner.
  ~CConfigListenSocket() override;

  bool IsListening() const { return m_listening; }
  // The port listened on (the one chosen when 0 was asked for); the asked one when the
  // socket could not be created.
  unsigned Port() const { return m_port; }
  CConfigServerOwner& Owner() const { return m_owner; }

  // Sends one payload as it stands: to `to`, or to every connection that may receive
  // broadcasts when `to` is null. Returns the number of connections that took it.
  int SendPayload(CConfigClientSocket* to, std::string_view payload);
  // The same for a text, which is sent with its terminating zero byte.
  int SendText(CConfigClientSocket* to, std::string_view text);
  // One object message (CObjectMessage) for `record`, whose object id is the handle.
  int SendObject(CConfigClientSocket* to, const CTzObject& record, int code, char mark = '+');
  int BroadcastObject(const CTzObject& record, int code, char mark = '+') {
    return SendObject(nullptr, record, code, mark);
  }
  // A deletion notice "<code> <handle> - <class> ".
  int SendDeletion(CConfigClientSocket* to, int code, uint32_t handle, std::string_view className);

  // A broadcast to the connections that may receive broadcasts and that `filter` also
  // admits (connections subscribed to something, say). The filter runs under the
  // client-array lock, like the owner's MayReceiveBroadcast.
  int Broadcast(std::string_view payload, const ClientFilter& filter = {});
  int BroadcastText(std::string_view text, const ClientFilter& filter = {});

  // Reads a record of the expected class from an object message; null when the message
  // names another class or its bytes do not hold the record (CObjectMessage::Receive).
  template <class Record>
  static std::unique_ptr<Record> ReceiveObject(std::string_view payload) {
    return CObjectMessage::Receive<Record>(payload);
  }

  // Calls `visit` for each connection in order, under the client-array lock (so in the
  // lock order after any list lock the caller holds). `visit` may send; it must not pump
  // messages. A connection closed meanwhile is freed once the walk is over.
  void ForEachClient(const std::function<void(CConfigClientSocket&)>& visit);
  size_t ClientCount() const;

  // The listening socket's notices.
  void OnAccept(int error) override;
  void OnClose(int error) override;

 private:
  friend class CConfigClientSocket;

  // Takes `client` out of the array and frees it, telling the owner first; a walk of the
  // array on this thread defers it to a posted close.
  void DestroyClient(CConfigClientSocket& client, int error);
  // Takes `client` out of the array and frees it without telling the owner.
  void DiscardClient(CConfigClientSocket& client);
  int SendFrameTo(CConfigClientSocket* to, const std::shared_ptr<const std::string>& frame,
                  const ClientFilter& filter);
  void Report(int32_t kind, uint32_t stringId, int code);

  CConfigServerOwner& m_owner;
  CErrorSink* m_errors;
  unsigned m_port;
  bool m_listening = false;

  mutable tz::CriticalSection m_clientLock;
  std::vector<std::unique_ptr<CConfigClientSocket>> m_clients;
  int m_walkDepth = 0;  // walks of m_clients under way; under m_clientLock
};
