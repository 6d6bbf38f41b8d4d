#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/records/TzObject.h"

namespace testsupport {

// A record made by its registered class name and read from a message's record bytes, with
// the header's id: what a receiver that knows only the name would get. Null for a class that
// is not registered; a record the bytes do not hold throws tz::ArchiveError.
inline std::unique_ptr<CTzObject> RecordByName(std::string_view className, std::string_view body,
                                               uint32_t headerId) {
  std::unique_ptr<CTzObject> record = CTzObject::CreateObject(className);
  if (record) record->FromMessage(body, headerId);
  return record;
}

}  // namespace testsupport
