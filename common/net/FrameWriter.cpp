/*
 * Builds length-prefixed frames and writes them out through a socket that may take only part of
 * one at a time. Push adds a frame's size to m_queuedBytes and Flush takes off what each send
 * accepted, so the figure stays equal to the unsent bytes. m_headSent keeps the place inside the
 * front frame, which lets a later Flush go on in mid-frame.
 */
#include "common/net/FrameWriter.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/net/AsyncSocket.h"
#include "platform/net/SocketError.h"

std::string CFrameWriter::FrameBytes(std::string_view payload, bool addZero) {
  const size_t length = payload.size() + (addZero ? 1 : 0);
  std::string frame;
  frame.reserve(4 + length);
  for (int shift = 0; shift < 32; shift += 8) frame += static_cast<char>((length >> shift) & 0xFF);
  frame.append(payload.data(), payload.size());
  if (addZero) frame += '\0';
  return frame;
}

CFrameWriter::Frame CFrameWriter::MakeFrame(std::string_view payload, bool addZero) {
  return std::make_shared<const std::string>(FrameBytes(payload, addZero));
}

bool CFrameWriter::Push(Frame frame) {
  if (!frame || frame->empty()) return true;
  // Compared by subtraction so that the sum cannot overflow. With a bound of 100 and 90 bytes
  // queued, a frame of 10 still goes in and one of 11 is refused.
  if (m_queuedBytes > m_maxQueuedBytes || frame->size() > m_maxQueuedBytes - m_queuedBytes) return false;
  m_queuedBytes += frame->size();
  m_queue.push_back(std::move(frame));
  return true;
}

CFrameWriter::Result CFrameWriter::Flush(tz::AsyncSocket& socket, size_t budget) {
  while (!m_queue.empty()) {
    const std::string& frame = *m_queue.front();
    const size_t left = frame.size() - m_headSent;
    const int sent =
        socket.Send(frame.data() + m_headSent, static_cast<int>(std::min<size_t>(left, INT_MAX)));
    if (sent < 0) return socket.GetLastError() == tz::kWsaeWouldBlock ? Result::kWouldBlock : Result::kFailed;
    m_headSent += static_cast<size_t>(sent);
    m_queuedBytes -= static_cast<size_t>(sent);
    if (m_headSent == frame.size()) {
      m_queue.pop_front();
      m_headSent = 0;
    }
    // The budget is looked at only after a send, so one send may pass it: a budget of 10 still
    // offers a whole 50-byte frame. The min stops the unsigned value at 0 instead of letting it
    // wrap.
    budget -= std::min(budget, static_cast<size_t>(sent));
    if (budget == 0 && !m_queue.empty()) return Result::kBudget;
  }
  return Result::kWritten;
}

void CFrameWriter::Clear() {
  m_queue.clear();
  m_headSent = 0;
  m_queuedBytes = 0;
}
