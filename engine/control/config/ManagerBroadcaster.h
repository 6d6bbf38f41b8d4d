#pragma once

#include "engine/control/config/ControlConfigScope.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

class CConfigProtocol;
class CTzObject;

// The engine's notices to the managers, from any thread, through the configuration
// server it owns: the client list's changes (7 new, 8 removed, 9 changed) to the managers
// subscribed to it, the requests in progress (1 started, 3 changed, 2 ended) to theirs, and
// a message box (58), a setting value (the tray toggles) and the schedule's changes (16,
// 17) to every logged-in manager. Each answers the number of managers reached; 0 while
// there is no server.
//
// The engine thread opens and closes the server; other threads announce through it under a
// shared lock, which closing takes whole, so the server is never freed under a notice.
class CManagerBroadcaster {
 public:
  CManagerBroadcaster();
  ~CManagerBroadcaster();
  CManagerBroadcaster(const CManagerBroadcaster&) = delete;
  CManagerBroadcaster& operator=(const CManagerBroadcaster&) = delete;

  // Opens `protocol` on `port` (0: any free port) and keeps it, listening or not; false when
  // it does not listen (the engine then goes on without managers). A server kept already is
  // closed first.
  bool Open(std::unique_ptr<CConfigProtocol> protocol, int32_t port);
  void Close();

  // The server; null while there is none (engine thread).
  CConfigProtocol* Protocol() const { return m_protocol.get(); }
  // Its port, 0 while it does not listen.
  unsigned Port() const;

  // The client list's notices from its records. Kept though nothing calls them today: the
  // client list hands its notices over built already (BroadcastClientPayload).
  int BroadcastClientAdded(const CTzObject& client);
  int BroadcastClientRemoved(const CTzObject& client);
  int BroadcastClientChanged(const CTzObject& client);
  int BroadcastRequestStarted(const CTzObject& request);
  int BroadcastRequestChanged(const CTzObject& request);
  int BroadcastRequestEnded(const CTzObject& request);
  int SendMessageBoxToManagers(const std::string& text, unsigned style);
  int BroadcastSettingReply(int32_t replyCode, const std::string& name, int32_t value);
  // A client-list announcement built already (an object message), to the managers
  // subscribed to the client list; it only queues.
  int BroadcastClientPayload(std::string_view payload);
  int BroadcastScheduleItemChanged(const CTzObject& item);
  int BroadcastScheduleItemDeleted(uint32_t handle, const char* className);
  // Code 49 to the first logged-in manager on this computer; false when there is none.
  bool WakeLocalManager();

 private:
  template <class Call>
  int WithProtocol(const Call& call);
  int ToClientSubscribers(const CTzObject& record, int code, char mark);
  int ToRequestSubscribers(const CTzObject& record, int code, char mark);

  mutable std::shared_mutex m_lock;
  std::unique_ptr<CConfigProtocol> m_protocol;
};
