#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <cstdint>

class CTzMessage;
class CTzObject;

// What a document hint carries: the received message, a record, or both (a deletion carries
// the notice and the record that goes with it). Both live only for the call; a view that
// hands the message on to the nodes lets them split its name and value.
struct TzHintObject {
  CTzMessage* message = nullptr;
  CTzObject* record = nullptr;
};

// A view of the manager's document: the tree and the pages hear of each other's changes
// through numbered hints.
class CTzView {
 public:
  virtual ~CTzView() = default;
  // `sender` is the view that raised the hint, or null.
  virtual void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) = 0;
};
