#pragma once

#include "common/net/NetScope.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace tz {
class AsyncSocket;
}

// The sending half of the message frame every TCP protocol of the suite speaks (a 32-bit
// little-endian payload length, then the payload): the queue of whole frames not yet
// written, in order, and the one bound on it. Nothing waits for a slow peer: the queue just
// grows, and a peer whose unsent bytes would pass the bound (kMaxQueuedBytes, or less for a
// protocol whose answers are all short) is one that will never catch up, so the caller drops
// it.
//
// Not locked: each owner keeps it on its connection's thread or under its own send lock.
class CFrameWriter {
 public:
  // The bound on a connection's unsent bytes, length prefixes included: 64 MiB.
  static constexpr size_t kMaxQueuedBytes = size_t{64} << 20;

  // One whole frame, length prefix included; a broadcast shares one between its peers.
  using Frame = std::shared_ptr<const std::string>;

  // `maxQueuedBytes` is the bound on the unsent bytes.
  explicit CFrameWriter(size_t maxQueuedBytes = kMaxQueuedBytes) : m_maxQueuedBytes(maxQueuedBytes) {}

  enum class Result {
    kWritten,     // the queue is empty
    kWouldBlock,  // the socket took what it could; the writable report comes next
    kBudget,      // `budget` bytes went and frames are left: the caller comes back later
    kFailed,      // the send failed; the socket's GetLastError() says why, the queue is kept
  };

  // The frame of `payload` (the length, then the bytes); with `addZero`, the payload is
  // the text followed by its zero byte.
  static std::string FrameBytes(std::string_view payload, bool addZero = false);
  static Frame MakeFrame(std::string_view payload, bool addZero = false);

  // Queues one frame behind the others. False, with nothing queued, when the unsent bytes
  // would pass the bound.
  bool Push(Frame frame);
  bool Push(std::string_view payload) { return Push(MakeFrame(payload)); }

  // Writes queued bytes to `socket` until the queue is empty, a send would block or fails,
  // or `budget` bytes went.
  Result Flush(tz::AsyncSocket& socket, size_t budget = SIZE_MAX);

  // Drops every unsent byte.
  void Clear();

  // Unsent bytes, length prefixes included, and the frames they belong to.
  size_t QueuedBytes() const { return m_queuedBytes; }
  size_t QueuedFrames() const { return m_queue.size(); }
  bool Empty() const { return m_queue.empty(); }

 private:
  size_t m_maxQueuedBytes;
  std::deque<Frame> m_queue;  // oldest first
  size_t m_headSent = 0;      // bytes of the first frame already written
  size_t m_queuedBytes = 0;
};
