#pragma once

#include "engine/control/settings/ControlSettingsScope.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// The browser proxy-setting check: the proxy setting of the user's browser, kept in the
// user hive as a text (ProxyServer, ProxyEnable, SyncMode) and inside each connection's
// binary settings (the values below Connections), is made to name this engine's proxy port
// on this computer whenever it no longer does.
//
// Binary connection settings start with a 16-byte header: a first field (kept), a change
// counter, flags (2: use the proxy) and the length L of the proxy text that follows, all
// 32-bit little-endian; after the text come further settings, kept as they are. A value
// shorter than its header, or whose L runs past its data, is neither checked nor patched:
// it could never be made right, and would be rewritten on every check.
//
// Runs on the housekeeping thread; the copies of the last values read are its own.
class CBrowserProxySettings {
 public:
  static constexpr char kInternetSettingsKey[] =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  static constexpr char kConnectionsKey[] =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  // Bounds of the connection values looked at.
  static constexpr size_t kMaxValueName = 511;
  static constexpr size_t kMaxValueData = 4096;
  static constexpr size_t kHeaderSize = 16;

  struct Entry {
    std::string host;
    int32_t port = 0;  // -1: digits that make no port (above 65535)
  };

  // The entry of `prefix` ("http=") in a proxy text. The prefix counts only at the start
  // of an entry (the start of the text, or after ";" and blanks) and in exactly that case.
  // Without it the whole text is the host when `wholeText` is set. The port is the number
  // after the host's first ":" (its digits up to the first other character), and the host
  // is cut before that ":". Returns 1 when something was found, else 0.
  static int ParseProxyEntry(std::string_view prefix, std::string_view text, bool wholeText, Entry* entry);
  // Removes the entry of `prefix` (up to and including its ";", or to the end), trims
  // blanks at both ends, then, when `host` is not empty, appends ";" (unless the text is
  // empty), the prefix, the host, ":" and the port.
  static std::string ReplaceProxyEntry(std::string_view text, std::string_view prefix, std::string_view host,
                                       int32_t port);

  // Reads ProxyServer, ProxyEnable and SyncMode (writing missing ones with their defaults:
  // empty, 0 and 3) into the copies; when bit 0 of SyncMode is set, parses the text.
  int GetBrowserProxy(std::string_view prefix, bool wholeText, Entry* entry);
  // 1 when every connection value names localhost or 127.0.0.1 at `port` with the proxy
  // flag set (and when there is no Connections key), else 0.
  int AreBrowserConnectionsSet(int32_t port);
  // Puts `text` into every connection value: counter + 1, the proxy flag set, the new text
  // in place of the old; the rest kept.
  void PatchBrowserConnections(const std::string& text);
  // The check: nothing unless `forceIeProxy`; nothing when the settings name this
  // engine's `port` already; otherwise they are written so that they do.
  void ForceBrowserProxy(bool forceIeProxy, int32_t port);

  // The copies of the last read.
  std::string LastProxyServer() const;
  uint32_t LastProxyEnable() const;
  uint32_t LastSyncMode() const;

 private:
  mutable std::mutex m_lock;
  std::string m_proxyServer;
  uint32_t m_proxyEnable = 0;
  uint32_t m_syncMode = 3;
};
