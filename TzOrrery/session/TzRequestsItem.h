#pragma once

#include "TzOrrery/session/SessionScope.h"

#include "TzOrrery/session/TzLiveItem.h"
#include "common/records/ConfigCodes.h"

// The Requests node: the engine's requests in progress, each keyed by the id of the proxy
// connection that serves it (the handle in a change's header is another copy's).
class CTzRequestsItem : public CTzLiveItem {
 public:
  static constexpr int32_t kStarted = config_code::kReplyRequest;
  static constexpr int32_t kEnded = config_code::kReplyRequestEnded;
  static constexpr int32_t kChanged = config_code::kReplyRequestChanged;

  explicit CTzRequestsItem(CTzMachine& session);

 protected:
  void TakeLiveMessage(CTzMessage& message) override;
};
