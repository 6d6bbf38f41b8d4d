#pragma once

#include "common/net/NetScope.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tz {
class AsyncSocket;
}

// The receiving half of the message frame every TCP protocol of the suite speaks: a 32-bit
// little-endian payload length, then the payload. It keeps what has arrived of frames not
// yet complete (a length prefix split across reads included) and hands each complete
// payload on, in order, however the peer's bytes were cut into reads.
//
// A declared length of 0 or above the reader's bound (kMaxPayload, or less for a protocol
// whose messages are all short) means the peer does not speak the protocol: nothing after it
// can be framed, and the caller closes the connection. The length is judged as soon as its
// four bytes are in, so no byte of such a frame is kept.
//
// Used on the connection's own thread only.
class CFrameReader {
 public:
  // Largest payload either way: 16 MiB.
  static constexpr uint32_t kMaxPayload = 16u << 20;

  // `maxPayload` (1 to kMaxPayload) is the longest payload this reader takes.
  explicit CFrameReader(uint32_t maxPayload = kMaxPayload);

  enum class Result {
    kDrained,   // everything waiting was read; partial frames are kept for the next read
    kBadFrame,  // a length of 0 or above the bound came, or the judge refused a frame; the
                // held bytes were dropped
    kStopped,   // the handler asked to stop (the connection is going); held bytes dropped
    kPaused,    // ReadTurn only: the turn reached its bound; what is held waits for the next
  };

  // Gets one complete payload. The byte behind the payload is a zero for the time of the
  // call, so a text payload can be read as a C string. Returns false to stop reading. It
  // must not free, feed or clear the reader: an owner that may go while a payload is being
  // handled defers its own free until the read has returned.
  using Handler = std::function<bool(std::string_view payload)>;

  // Judges the frame at the front by its length and the bytes of its payload that are in (all
  // of them once it is complete), each time the reader looks at it until it is handed on:
  // false refuses it as a bad frame. A protocol whose messages have bounds of their own
  // refuses a frame longer than its kind may be as soon as its first bytes tell the kind.
  using Judge = std::function<bool(std::string_view head, uint32_t length)>;

  // Reads what is waiting on `socket` (at most a bounded number of bytes per call: what is
  // left is reported again by the socket's next receive notice) and hands on every frame
  // completed by it. The end of the stream and errors end the read quietly; the socket's
  // close notice tells the rest.
  Result ReadFrom(tz::AsyncSocket& socket, const Handler& handler);
  // The same for bytes that came another way.
  Result Feed(std::string_view bytes, const Handler& handler);
  // One turn of ReadFrom for a reader whose thread has other work between turns: the frames
  // held from an earlier turn first, then what is waiting, at most `maxFrames` frames and the
  // same bytes as ReadFrom. kPaused when the turn ended at either bound with more perhaps to
  // do: the caller runs the next turn itself, since the socket reports no bytes it has
  // handed over already.
  Result ReadTurn(tz::AsyncSocket& socket, const Handler& handler, size_t maxFrames);

  // The judge for the frames from now on; an empty one takes every frame within the bound.
  void SetJudge(Judge judge) { m_judge = std::move(judge); }

  // Bytes held of frames not yet complete.
  size_t HeldBytes() const { return m_held.size(); }
  void Clear();

 private:
  // Hands on the complete frames held, at most `*left` of them when `left` is given.
  Result DispatchHeld(const Handler& handler, size_t* left = nullptr);
  // Gives back the room a long frame left behind once nothing is held.
  void Release();

  const uint32_t m_maxPayload;
  Judge m_judge;
  std::string m_held;
};
