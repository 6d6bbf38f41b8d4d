#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <memory>

#include "TzOrrery/session/TzMachineItem.h"
#include "common/records/ConfigCodes.h"
#include "common/records/DodEntry.h"

// The Dialer node: the dial-on-demand values, the phone-book entries (which accumulate while
// the session lives) and the engine's current dial entry, which the dialer page reads.
class CTzDialerItem : public CTzMachineItem {
 public:
  static constexpr int32_t kPhoneBookEntry = config_code::kReplyPhoneBookEntry;
  static constexpr int32_t kCurrentEntry = config_code::kReplyDialEntry;

  explicit CTzDialerItem(CTzMachine& session);

  void OnMessage(CTzMessage& message) override;
  // The latest current dial entry, or null before one came.
  const CDodEntry* GetCurrentEntry() const { return m_currentEntry.get(); }

 private:
  std::unique_ptr<CDodEntry> m_currentEntry;
};
