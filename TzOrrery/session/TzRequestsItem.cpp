/*
 * Turns the engine's started, changed and ended messages into stored records and hints for the
 * pages. Each message is parsed into a fresh header and matched by connection id; a start adds or
 * updates a record, and an end removes one.
 */
#include "TzOrrery/session/TzRequestsItem.h"

#include <stdexcept>

#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "engine/proxy/records/HttpHeader.h"

CTzRequestsItem::CTzRequestsItem(CTzMachine& session)
    : CTzLiveItem(session, kNodeRequests, orrery_strings::kCaptionRequests,
                  orrery_resources::kNodeImageRequests, orrery_strings::kDescRequests,
                  config_code::kSubscribeRequests, config_code::kUnsubscribeRequests) {}

void CTzRequestsItem::TakeLiveMessage(CTzMessage& message) {
  const int32_t code = message.GetCode();
  if (code != kStarted && code != kEnded && code != kChanged) return;
  std::unique_ptr<CHttpHeader> request = ParseObjectMessage<CHttpHeader>(message);
  if (!request) return;
  request->SetObjectId(request->m_connectionId);
  CTzObject* stored = FindRecord(request->GetObjectId());
  if (code == kStarted) {
    if (stored != nullptr) {
      // Announced again (the subscription lists what runs already): one row per request.
      try {
        stored->Assign(*request);
      } catch (const std::invalid_argument&) {
        return;
      }
      RaiseHint(kHintRequestChanged, TzHintObject{&message, stored});
      return;
    }
    // Taken before the move, which leaves request null.
    CHttpHeader* kept = request.get();
    AppendRecord(std::move(request));
    RaiseHint(kHintRequestStarted, TzHintObject{&message, kept});
  } else if (code == kChanged) {
    // The stored record stays as it was; the hint carries the parsed one, which is gone after this
    // method returns.
    RaiseHint(kHintRequestChanged, TzHintObject{&message, request.get()});
  } else if (stored != nullptr) {
    // Raised before the removal, so handlers still receive a live record.
    RaiseHint(kHintRequestEnded, TzHintObject{&message, stored});
    // Searched again because a handler may have changed the list meanwhile.
    size_t index = 0;
    if (FindRecord(request->GetObjectId(), &index) == stored) RemoveRecord(index);
  }
}
