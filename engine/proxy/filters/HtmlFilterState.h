#pragma once

#include "engine/proxy/filters/ProxyFiltersScope.h"

#include <cstdint>
#include <string>
#include <utility>

// What the HTML filter keeps between the buffers of one response on one browser connection:
// the text held back from an element whose end has not arrived yet, and the number of bytes
// the filter took out of the response so far.
//
// The browser-side socket sends TakeEndOfResponse() when the response has ended and before
// it starts the next one: the held text goes out unfiltered (so nothing is ever lost) and one
// blank per byte taken out follows, so the browser receives as many body bytes as the
// response's length said.
class CHtmlFilterState {
 public:
  bool HasHeldText() const { return !m_heldText.empty(); }
  const std::string& GetHeldText() const { return m_heldText; }
  // Bytes removed from this response (a rewrite counts what it shortened).
  uint64_t GetRemovedTotal() const { return m_removedTotal; }

  // The held text alone, to go out in front of a buffer that is not filtered.
  std::string TakeHeldText() { return std::exchange(m_heldText, std::string()); }
  // The held text, then the blank fill; the state is empty afterwards.
  std::string TakeEndOfResponse() {
    std::string tail = std::move(m_heldText);
    tail.append(static_cast<size_t>(m_removedTotal), ' ');
    Reset();
    return tail;
  }
  void Reset() {
    m_heldText.clear();
    m_removedTotal = 0;
    m_lastMark = 0;
  }

 private:
  friend class CHtmlFilter;

  std::string m_heldText;
  uint64_t m_removedTotal = 0;
  // The last character other than white space that went out before the held text (0 for
  // none), so a tag at the start of a buffer is judged as if the earlier text were there.
  char m_lastMark = 0;
};
