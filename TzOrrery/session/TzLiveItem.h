#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <cstdint>

#include "TzOrrery/session/TzMachineItem.h"

// A node whose list the engine keeps sending only while its page is open (the requests in
// progress, the active clients). It starts stopped: while stopped, every message that
// reaches it empties its records and is otherwise ignored.
class CTzLiveItem : public CTzMachineItem {
 public:
  CTzLiveItem(CTzMachine& session, int32_t type, uint32_t captionId, uint32_t imageId, uint32_t descriptionId,
              int32_t requestCode, int32_t stopCode);

  void OnMessage(CTzMessage& message) override;
  // Starts the updates: sends the request when it is armed.
  void RequestData() override;
  // The page closes: sends the stop code and empties the node.
  void StopUpdates();
  // The page opens again: the next RequestData sends the request once more.
  void ReArm();
  bool IsStopped() const { return m_stopped; }

 protected:
  // The messages of a running node.
  virtual void TakeLiveMessage(CTzMessage& message);

 private:
  const int32_t m_liveRequest;
  const int32_t m_stopCode;
  bool m_stopped = true;
};
