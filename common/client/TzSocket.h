#pragma once

#include "common/client/ClientScope.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/net/FrameReader.h"
#include "common/net/FrameWriter.h"
#include "platform/net/AsyncSocket.h"

class CTzMessage;
class CTzObject;

// Receives what a CTzSocket hands on: every complete message, in the order it came.
class CTzSocketOwner {
 public:
  virtual ~CTzSocketOwner() = default;
  virtual void OnSocketMessage(CTzMessage& message) = 0;
  // The connection came up (before its first writable report: what is sent from here goes
  // out after what was queued earlier) / failed, was lost or dropped. Called once each at
  // most, from the socket's own notices or sends; neither may delete the socket.
  virtual void OnSocketConnected() {}
  virtual void OnSocketLost() {}
  // The first writable report came: the connect has ended (IsConnectDone). Called once at
  // most, after the queued frames were flushed; it may not delete the socket.
  virtual void OnSocketWritable() {}
  // An owner that shows the state itself (the link monitor) has no warning boxes.
  virtual bool WarnsOnLoss() const { return true; }
  // The longest payload a message with `code` may have (at most 16 MiB). A longer one is not
  // the protocol: the connection is lost as soon as the frame's code is read, and no more of
  // it is kept.
  virtual uint32_t MaxPayloadOf(int32_t /*code*/) const { return CFrameReader::kMaxPayload; }
};

// The client end of the message layer: one connection from a client program (the manager,
// the link monitor) to one engine, on the user-interface thread.
//
// Frames, both ways: a 32-bit little-endian payload length, then the payload; texts carry
// their zero byte. A received length of 0 or above kMaxPayload is not this protocol: the
// connection is closed as lost before anything is allocated for it; so is a frame longer than
// its owner takes for its code (CTzSocketOwner::MaxPayloadOf), once its first bytes tell the
// code. Room that a long frame took is given back once it has been handed on. Frames written before
// the connection is writable are queued and go out in order once it is; a send that would
// block leaves the rest queued for the writable report, and a queue that would pass
// kMaxQueuedBytes closes the connection as lost.
//
// The socket is created connecting and never reconnects. Its two warnings ("Unable to
// connect..." and "Connection ... has been closed.") are shown from a queued call, never
// inside a notice, so no modal loop runs under this object's handlers. It is deleted only
// by its owner, from the event loop; a handler that deletes it ends the read it was called from.
class CTzSocket : public tz::AsyncSocket {
 public:
  static constexpr uint32_t kMaxPayload = CFrameReader::kMaxPayload;
  static constexpr size_t kMaxQueuedBytes = CFrameWriter::kMaxQueuedBytes;

  // A received flood is handed on in turns of at most this many messages: between two
  // turns the thread's other events (timers, input, a stop request) run.
  static constexpr size_t kMessagesPerTurn = 64;

  // Starts connecting at once to the dotted `address` on `port`. A connect that fails at
  // once is handled like one that fails later.
  CTzSocket(CTzSocketOwner& owner, const std::string& address, unsigned port);
  // A socket whose address is not known yet (its name is being looked up): sends are queued
  // until StartConnect's connection is writable.
  explicit CTzSocket(CTzSocketOwner& owner);
  ~CTzSocket() override;

  // Starts the connect of a socket made without an address; nothing when it is closed.
  void StartConnect(const std::string& address, unsigned port);

  // Writes one frame (payload of 1 byte to kMaxPayload). Returns the payload's length when
  // it was sent or queued, -1 when the connection is closed, the payload is out of bounds,
  // the send failed, or the queue would pass its bound (the connection then closes).
  int Send(std::string_view payload);
  // The text with its zero byte.
  int SendText(std::string_view text);
  // The code in decimal.
  int SendCode(int32_t code);
  // "<code> <1 for a number, 0 for a text><name>".
  int RequestSetting(int32_t code, bool numeric, std::string_view name);
  // "<code> <name> 1<number>" and "<code> <name> 0<text>".
  int SendSetting(int32_t code, std::string_view name, int32_t number);
  int SendSetting(int32_t code, std::string_view name, std::string_view text);
  // The object message "<code> <id> + <class> ", its zero byte and the record's bytes.
  int SendObjectMessage(const CTzObject& record, int32_t code);

  // Closes the connection (both directions) when it is open; the socket is closed from now
  // on. Nothing is shown.
  void CloseConnection();

  // The connection failed, was lost or was closed by its owner.
  bool IsClosed() const { return m_closed; }
  // The connect has ended: the connection became writable, or it failed.
  bool IsConnectDone() const { return m_connectDone; }
  bool IsWritable() const { return m_writable; }
  // Bytes written and not yet sent (length prefixes included).
  size_t QueuedBytes() const { return m_writer.QueuedBytes(); }
  // Frames written and not yet wholly sent (one partly sent counts).
  size_t QueuedFrames() const { return m_writer.QueuedFrames(); }
  // Bytes received and not yet handed on: an incomplete frame.
  size_t HeldBytes() const { return m_reader->HeldBytes(); }

  // A connect that did not finish within its bound: closed and reported like a failed one.
  void FailConnect();
  // Closed, with `text` as its warning (a name that does not resolve, a login not answered).
  void Fail(const std::string& text);

  void OnConnect(int error) override;
  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnClose(int error) override;

 private:
  // Closes the handle, marks the socket closed and shows `textId` (or `text`) later.
  void Lose(uint32_t textId);
  void LoseWith(const std::string& text);
  bool Flush();
  void HandOn(std::string_view payload);
  // Whether a frame of `length` payload bytes that starts with `head` may be taken: false
  // once its code is known and its owner takes less for it.
  bool FrameFits(std::string_view head, uint32_t length) const;
  // The next turn of a flood that is held already, from the event loop.
  void PostNextTurn();
  // What a read or a posted turn holds: it expires when the socket goes.
  std::weak_ptr<void> Guard() const { return m_guard; }

  CTzSocketOwner& m_owner;
  std::shared_ptr<int> m_guard = std::make_shared<int>(0);
  bool m_receiving = false;
  bool m_receiveDeferred = false;
  bool m_closed = false;
  bool m_connectDone = false;
  bool m_connectReported = false;  // only the first connect report counts
  bool m_writable = false;         // the first writable report came
  bool m_waitWritable = false;     // a send would have blocked: the writable report flushes
  bool m_turnPosted = false;
  // Shared with the read that runs: a handler may delete the socket, and the reader must
  // outlive the read it is in.
  std::shared_ptr<CFrameReader> m_reader = std::make_shared<CFrameReader>();
  CFrameWriter m_writer;
};
