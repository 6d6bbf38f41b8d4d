#include "engine/proxy/tunnel/TunnelSplice.h"

#include <algorithm>
#include <climits>

#include "platform/net/AsyncSocket.h"
#include "platform/net/SocketError.h"

namespace {

// Asked of each read: the pipe takes what fits.
constexpr int kReadRequest = 1 << 20;

}  // namespace

CTunnelSplice::Wait CTunnelSplice::Pump(tz::AsyncSocket& source, tz::AsyncSocket& destination,
                                        uint64_t* moved, int* error) {
  for (int reads = 0;; ++reads) {
    while (m_pipe.Buffered() > 0) {
      const int length = static_cast<int>(std::min<size_t>(m_pipe.Buffered(), INT_MAX));
      if (destination.SendFrom(m_pipe, length) >= 0) continue;
      const int failure = destination.GetLastError();
      if (failure == tz::kWsaeWouldBlock) return Wait::kDestination;
      *error = failure;
      return Wait::kDestinationFailed;
    }
    // The pipe is empty here, so a read that cannot go on means nothing waits.
    if (reads == kMaxReadsPerPump) return Wait::kSource;
    const int got = source.ReceiveInto(m_pipe, kReadRequest);
    if (got > 0) {
      *moved += static_cast<uint64_t>(got);
      continue;
    }
    if (got == 0) return Wait::kSourceEnded;
    const int failure = source.GetLastError();
    if (failure == tz::kWsaeWouldBlock) return Wait::kSource;
    *error = failure;
    return Wait::kSourceFailed;
  }
}
