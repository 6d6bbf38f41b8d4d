#pragma once

#include "common/net/NetScope.h"

#include <memory>
#include <string>
#include <string_view>

class CConfigClientSocket;
class CConfigListenSocket;

// What a message server asks of the protocol that runs on it: the proxy engine's
// configuration protocol, the link engine's monitor protocol and the link monitor's tray
// extension each give their server one owner that decides who is admitted, handles every
// received payload and says who hears a broadcast.
//
// Every hook but MayReceiveBroadcast runs on the server's thread. A hook may close its
// connection (CloseLater, or OnClose) and may pump messages: the connection is not freed
// until the hook returns. The server itself must not be deleted from a hook, except from
// OnMessage, after which its connection is freed as the hook returns.
class CConfigServerOwner {
 public:
  virtual ~CConfigServerOwner() = default;

  // Makes the connection object for a peer that is about to be accepted; a protocol that
  // keeps state of its own per connection returns a class derived from CConfigClientSocket.
  // Null refuses the peer before it is accepted.
  virtual std::unique_ptr<CConfigClientSocket> CreateClient(CConfigListenSocket& server);

  // Admission of an accepted peer by its dotted address. False closes the connection with
  // the error 10061 before it can send or receive anything. The connection is in the client
  // array already and not yet writable: what the hook sends is queued.
  virtual bool AdmitPeer(CConfigClientSocket& client, const std::string& peerAddress) = 0;

  // One received payload, in the order the peer sent them. The byte after the payload is a
  // zero byte, so a text payload may be read as a C string.
  virtual void OnMessage(CConfigClientSocket& from, std::string_view payload) = 0;

  // Whether a broadcast reaches this connection. Called from any thread that broadcasts,
  // under the client-array lock: it may read only what is safe to read from there (the
  // connection's atomic flags) and must take no lock that comes before that one.
  virtual bool MayReceiveBroadcast(const CConfigClientSocket& client) = 0;

  // The connection's first writable report, after what was queued before it went out.
  virtual void OnFirstWritable(CConfigClientSocket& /*client*/) {}

  // The connection is leaving: refused (10061), closed by the peer (0 or its error),
  // dropped for a bad frame or a send queue past its bound, or closed by the owner. It is
  // out of the client array already and freed right after. Not called when the server is
  // deleted, which frees its connections silently.
  virtual void OnClientClosed(CConfigClientSocket& /*client*/, int /*error*/) {}
};
