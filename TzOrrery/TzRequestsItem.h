#pragma once

#include "TzOrrery/TzLiveItem.h"

// The Requests node: the engine's requests in progress, each keyed by the id of the proxy
// connection that serves it (the handle in a change's header is another copy's).
class CTzRequestsItem : public CTzLiveItem {
 public:
  static constexpr int32_t kStarted = 1;
  static constexpr int32_t kEnded = 2;
  static constexpr int32_t kChanged = 3;

  explicit CTzRequestsItem(CTzMachine& session);

 protected:
  void TakeLiveMessage(CTzMessage& message) override;
};
