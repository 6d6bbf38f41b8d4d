#pragma once

#include "LNM/monitor/trayext/MonitorTrayExtScope.h"

#include <cstdint>
#include <string>

#include "common/desktop/MenuItemList.h"
#include "common/net/ConfigClientSocket.h"

// One local program connected to the tray-menu extension: its name, the items it has sent
// since the last "3", and whether it has said "5" (complete) since then. Each connection
// has a serial number of its own that is never reused, so a menu built from it can tell
// later whether this very client is still there.
class CTrayExtClientSocket : public CConfigClientSocket {
 public:
  // Bounds on what one client may put into the menu.
  static constexpr size_t kMaxNameBytes = 255;
  static constexpr size_t kMaxRows = 64;  // between two "3"s
  // A row's text: a menu row is one line of a popup menu, and 64 rows of a frame's size
  // each would hold a gigabyte. A longer row is dropped whole rather than cut.
  static constexpr size_t kMaxRowTextBytes = 255;
  static constexpr int32_t kMaxItemId = 29;
  // Greyed, checked and default: the only flags a row may carry (a popup flag would make
  // the id a menu handle).
  static constexpr uint32_t kAllowedFlags = 0x1 | 0x8 | 0x1000;

  // The longest message a client may send: a row, "2 <id> <flags> <text>", with both
  // numbers at their widest 32-bit form ("-2147483648"), single blanks, the longest row text
  // and the zero byte. The longest name message is shorter. A frame longer than this is not
  // the protocol: the connection closes as soon as its length is read, before any byte of it
  // is kept.
  static constexpr uint32_t kMaxMessageBytes = 1 + 1 + 11 + 1 + 11 + 1 + kMaxRowTextBytes + 1;
  // The monitor's messages are a few bytes each ("3", "4 <id>", "6 <word>"): a client that
  // lets this many of them wait unread, asking for more meanwhile, is dropped.
  static constexpr size_t kMaxQueuedReplyBytes = 64 * 1024;

  CTrayExtClientSocket(CConfigListenSocket& server, uint64_t serial)
      : CConfigClientSocket(server, kMaxMessageBytes, kMaxQueuedReplyBytes), m_serial(serial) {}

  uint64_t Serial() const { return m_serial; }
  const std::string& Name() const { return m_name; }
  const CMenuItemList& Items() const { return m_items; }
  // What the server holds for this client: its name, its rows, the bytes of a message not
  // yet complete and the monitor's messages not yet sent (server's thread).
  size_t ClientBytes() const;
  bool ItemsComplete() const { return m_complete; }
  // Whether the client has sent any message yet, and whether it has ever completed its
  // rows: what tells a client that is there for the menu from one that only holds a place.
  bool HasSpoken() const { return m_spoken; }
  bool HasSentRows() const { return m_rowsSent; }
  void NoteMessage() { m_spoken = true; }

  void SetName(std::string name);
  // Appends a row; false when it is dropped (id past 29, text past kMaxRowTextBytes, more
  // than kMaxRows since "3").
  bool AddItem(int32_t id, uint32_t flags, std::string text);
  void ClearItems();
  void SetComplete() { m_complete = m_rowsSent = true; }

 private:
  uint64_t m_serial;
  std::string m_name;
  CMenuItemList m_items;
  size_t m_rows = 0;
  bool m_complete = false;
  bool m_spoken = false;
  bool m_rowsSent = false;
};
