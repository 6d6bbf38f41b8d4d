#pragma once

#include "common/net/NetScope.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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
    kBadFrame,  // a length of 0 or above the bound came; the held bytes were dropped
    kStopped,   // the handler asked to stop (the connection is going); held bytes dropped
  };

  // Gets one complete payload. The byte behind the payload is a zero for the time of the
  // call, so a text payload can be read as a C string. Returns false to stop reading. It
  // must not free, feed or clear the reader: an owner that may go while a payload is being
  // handled defers its own free until the read has returned.
  using Handler = std::function<bool(std::string_view payload)>;

  // Reads what is waiting on `socket` (at most a bounded number of bytes per call: what is
  // left is reported again by the socket's next receive notice) and hands on every frame
  // completed by it. The end of the stream and errors end the read quietly; the socket's
  // close notice tells the rest.
  Result ReadFrom(tz::AsyncSocket& socket, const Handler& handler);
  // The same for bytes that came another way.
  Result Feed(std::string_view bytes, const Handler& handler);

  // The bound for the frames that come from now on (1 to kMaxPayload).
  void SetMaxPayload(uint32_t maxPayload);
  uint32_t MaxPayload() const { return m_maxPayload; }

  // Bytes held of frames not yet complete.
  size_t HeldBytes() const { return m_held.size(); }
  void Clear();

 private:
  Result DispatchHeld(const Handler& handler);
  // Gives back the room a long frame left behind once nothing is held.
  void Release();

  uint32_t m_maxPayload;
  std::string m_held;
};
