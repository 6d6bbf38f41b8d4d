#pragma once

#include "common/records/RecordsScope.h"

#include <string>

#include "common/records/SchedulerItem.h"

// The weekly download of the category lists: a schedule item of kind 1 that starts tomorrow
// between 02:00 and 02:59 local time, on that day's weekday, and fetches the list location
// of the given list server. Stored exactly as its base.
class CAutoGetSievemark : public CSchedulerItem {
  TZ_DECLARE_RECORD(CAutoGetSievemark)

 public:
  // The list server that a record made without one names.
  static constexpr const char* kDefaultListServer = "sievemark.brambleworks.example";

  CAutoGetSievemark() : CAutoGetSievemark(kDefaultListServer) {}
  explicit CAutoGetSievemark(const std::string& listServer);

  // "http://<server>/ControlLists/".
  static std::string ListLocation(const std::string& listServer);

  void Serialize(tz::Archive& ar) override;
};
