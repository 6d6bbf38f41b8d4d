#pragma once

#include "engine/proxy/tunnel/ProxyTunnelScope.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/KernelPipe.h"

namespace tz {
class AsyncSocket;
}

// One direction of a tunnel, moved from socket to socket through a kernel pipe: the bytes
// never pass through the engine's memory, which on a fast link is most of a relay's cost.
// Each pump first empties the pipe into the destination and reads from the source only into
// an empty pipe, so a slow destination holds back at most one pipe's worth and the source is
// then left unread (flow control stays with the two TCP connections).
//
// Used on its connection's thread only.
class CTunnelSplice {
 public:
  // What the pump waits for when it returns.
  enum class Wait {
    kSource,       // nothing more waits to be read: the source's receive notice brings more
    kDestination,  // the destination is full: its send notice comes when it takes more
    kSourceEnded,  // the source's stream ended (its close notice follows)
    kSourceFailed,
    kDestinationFailed,
  };
  // Reads per pump: the source's notice brings the rest, so one fast stream cannot keep the
  // thread from its other sockets.
  static constexpr int kMaxReadsPerPump = 16;

  // A pipe this large moves a fast stream in few calls; it holds page references, not
  // copies, and only while a destination is slower than its source.
  static constexpr size_t kPipeBytes = 1u << 20;
  // A pump that ends for want of source bytes after moving less than this found a stream
  // that no longer outruns the engine: its pipe can go (the system counts every open pipe's
  // capacity against the user's share of pipes), and copying serves such a stream as well.
  static constexpr uint64_t kBulkBytes = 256u * 1024;

  // False when the system has no pipe to give; the tunnel then copies.
  bool Open() { return m_pipe.Open(kPipeBytes); }
  size_t Buffered() const { return m_pipe.Buffered(); }

  // Moves what it can; `moved` grows by the bytes taken from the source. `error` is set
  // for the two failures.
  Wait Pump(tz::AsyncSocket& source, tz::AsyncSocket& destination, uint64_t* moved, int* error);

  // Takes out whatever is still in the pipe (appended to `out`), for a caller that must
  // send it another way once the tunnel is over.
  size_t Drain(std::string& out) { return m_pipe.Drain(out); }

 private:
  tz::KernelPipe m_pipe;
};
