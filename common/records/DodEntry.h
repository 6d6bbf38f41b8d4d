#pragma once

#include "common/records/RecordsScope.h"

#include <cstdint>
#include <string>

#include "common/records/TzObject.h"

// The dial-up entry as it travels between an engine and its manager or monitor: the
// phone-book entry name and the credentials dialed with it. The password is in clear here,
// in memory and in the record's bytes; an engine sends it empty (see CDialOnDemand).
class CDodEntry : public CTzObject {
  TZ_DECLARE_RECORD(CDodEntry)

  static constexpr uint32_t kVersion = 1;

  CDodEntry() = default;
  CDodEntry(std::string entryName, std::string userName, std::string password, std::string domain,
            std::string callbackNumber);

  // After the base part: the version, then the five texts in the order of the fields.
  void Serialize(tz::Archive& ar) override;

  std::string m_entryName;
  std::string m_userName;
  std::string m_password;
  std::string m_domain;
  std::string m_callbackNumber;
};
