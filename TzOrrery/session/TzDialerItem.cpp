/*
 * Sets up the dialer node, which takes values and phone-book entries through its base class and
 * keeps the current dial entry itself.
 */
#include "TzOrrery/session/TzDialerItem.h"

#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/records/ConfigCodes.h"

CTzDialerItem::CTzDialerItem(CTzMachine& session)
    : CTzMachineItem(session, kNodeDialer, orrery_strings::kCaptionDialer, orrery_resources::kNodeImageDialer,
                     orrery_strings::kDescDialer, config_code::kGetDialEntry) {
  TakeValues(config_code::kReplyDialValue, kHintDialerValue);
  TakeRecords<CDodEntry>(kPhoneBookEntry, 0, 0, kHintPhoneBookEntry, 0, 0);
}

void CTzDialerItem::OnMessage(CTzMessage& message) {
  CTzMachineItem::OnMessage(message);
  if (message.GetCode() != kCurrentEntry) return;
  // A message that does not parse leaves the earlier entry in place; a good one destroys it, so
  // pointers from GetCurrentEntry do not outlive the next one.
  if (std::unique_ptr<CDodEntry> entry = ParseObjectMessage<CDodEntry>(message))
    m_currentEntry = std::move(entry);
}
