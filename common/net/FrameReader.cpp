#include "common/net/FrameReader.h"

#include <algorithm>
#include <cstdint>

#include "platform/net/AsyncSocket.h"

namespace {

// Bytes read per receive call, and read in all before the loop gets a turn again.
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kReadBudget = 1024 * 1024;
// Room kept for the next reads once a frame has been handed on; more than this, left by a
// long frame, is given back.
constexpr size_t kKeptRoom = 2 * kReadChunk;

uint32_t ReadLength(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint32_t Bounded(uint32_t maxPayload) {
  return std::clamp<uint32_t>(maxPayload, 1, CFrameReader::kMaxPayload);
}

}  // namespace

CFrameReader::CFrameReader(uint32_t maxPayload) : m_maxPayload(Bounded(maxPayload)) {}

void CFrameReader::Clear() {
  m_held.clear();
  Release();
}

void CFrameReader::Release() {
  if (m_held.empty() && m_held.capacity() > kKeptRoom) std::string().swap(m_held);
}

CFrameReader::Result CFrameReader::ReadFrom(tz::AsyncSocket& socket, const Handler& handler) {
  // One unbounded turn; what the budget leaves is reported again, since the reads re-armed
  // the notice.
  const Result result = ReadTurn(socket, handler, SIZE_MAX);
  return result == Result::kPaused ? Result::kDrained : result;
}

CFrameReader::Result CFrameReader::ReadTurn(tz::AsyncSocket& socket, const Handler& handler,
                                            size_t maxFrames) {
  size_t left = maxFrames;
  size_t budget = kReadBudget;
  bool drained = false;
  for (;;) {
    const Result result = DispatchHeld(handler, &left);
    if (result != Result::kDrained) return result;
    if (left == 0 || budget == 0 || drained) break;
    // Nothing complete is held: read more.
    const size_t held = m_held.size();
    m_held.resize(held + kReadChunk);
    const int got = socket.Receive(m_held.data() + held, static_cast<int>(kReadChunk));
    m_held.resize(held + static_cast<size_t>(std::max(got, 0)));
    // Would block, the end of the stream or an error: the close notice tells the rest.
    if (got <= 0) break;
    budget -= std::min(budget, static_cast<size_t>(got));
    if (static_cast<size_t>(got) < kReadChunk) drained = true;  // took all that was waiting
  }
  return left == 0 || (budget == 0 && !drained) ? Result::kPaused : Result::kDrained;
}

CFrameReader::Result CFrameReader::Feed(std::string_view bytes, const Handler& handler) {
  m_held.append(bytes.data(), bytes.size());
  return DispatchHeld(handler);
}

CFrameReader::Result CFrameReader::DispatchHeld(const Handler& handler, size_t* left) {
  size_t pos = 0;
  while ((left == nullptr || *left > 0) && m_held.size() - pos >= 4) {
    const uint32_t length = ReadLength(m_held.data() + pos);
    const size_t present = std::min<size_t>(m_held.size() - pos - 4, length);
    if (length == 0 || length > m_maxPayload ||
        (m_judge && !m_judge(std::string_view(m_held.data() + pos + 4, present), length))) {
      Clear();
      return Result::kBadFrame;
    }
    if (present < length) break;
    if (left != nullptr) --*left;
    const size_t begin = pos + 4;
    const size_t end = begin + length;
    // Behind the last byte a string holds a zero already; elsewhere it is lent for the call.
    const bool patch = end < m_held.size();
    const char saved = patch ? m_held[end] : '\0';
    if (patch) m_held[end] = '\0';
    const bool goOn = handler(std::string_view(m_held.data() + begin, length));
    if (!goOn) {
      Clear();
      return Result::kStopped;
    }
    if (patch) m_held[end] = saved;
    pos = end;
  }
  m_held.erase(0, pos);
  Release();
  return Result::kDrained;
}
