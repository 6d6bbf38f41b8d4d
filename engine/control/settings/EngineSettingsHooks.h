#pragma once

#include "engine/control/settings/ControlSettingsScope.h"

#include <cstdint>
#include <string>

// The dial-up entry as the settings hold it (the password in clear, in memory only).
struct DialEntrySettings {
  std::string name;  // phone-book entry
  std::string userId;
  std::string password;
  std::string domain;
  std::string callbackNumber;
};

// What a change of settings asks of the rest of the engine. The application object
// implements it; every call comes from the thread that loads or writes the settings (the
// engine thread).
class CEngineSettingsHooks {
 public:
  virtual ~CEngineSettingsHooks() = default;

  // The tray icon (both do nothing when the icon is already as asked).
  virtual void AddTrayIcon() = 0;
  virtual void RemoveTrayIcon() = 0;
  // Whether the link to the link monitor exists, and whether it is connected.
  virtual bool HasMonitorLink() const = 0;
  virtual bool IsMonitorLinkConnected() const = 0;

  // Port or AcceptIP changed: replace the proxy listening sockets (when a main one exists)
  // by sockets on the new address and port.
  virtual void ReplaceProxyListeningSockets(const std::string& acceptIp, int32_t port) = 0;

  // Prefetching was switched off: close every prefetch connection at once.
  virtual void ClosePrefetchConnections() = 0;

  // The dial-on-demand values were read: the dialer takes the entry, its idle limit and
  // the number of redials.
  virtual void ApplyDialSettings(const DialEntrySettings& entry, int32_t idleDisconnectSeconds,
                                 int32_t redials) = 0;

  // A tray toggle changed a value: every logged-in manager receives it as the value reply
  // `replyCode` of a number read of `name`.
  virtual void BroadcastSettingReply(int32_t replyCode, const std::string& name, int32_t value) = 0;
};
