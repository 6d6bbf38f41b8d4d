/*
 * Keeps what one client sends within fixed limits: a long name is cut, while a row over a limit is
 * refused whole and uses up none of the allowance.
 */
#include "LNM/monitor/trayext/TrayExtClientSocket.h"

void CTrayExtClientSocket::SetName(std::string name) {
  if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
  m_name = std::move(name);
}

bool CTrayExtClientSocket::AddItem(int32_t id, uint32_t flags, std::string text) {
  if (id > kMaxItemId || text.size() > kMaxRowTextBytes || m_rows >= kMaxRows) return false;
  ++m_rows;
  // Every negative id passes the upper bound check and becomes a separator, so -7 and -200 give
  // the same row.
  if (id < 0) id = CMenuItemDesc::kSeparator;
  m_items.AddItem(CMenuItemDesc(id, std::move(text), flags & kAllowedFlags));
  return true;
}

size_t CTrayExtClientSocket::ClientBytes() const {
  size_t bytes = m_name.size() + CConfigClientSocket::HeldBytes() + QueuedBytes();
  for (size_t i = 0; i < m_items.GetCount(); ++i) bytes += m_items.GetAt(i).GetText().size();
  return bytes;
}

void CTrayExtClientSocket::ClearItems() {
  m_items.RemoveAll();
  m_rows = 0;
  m_complete = false;
}
