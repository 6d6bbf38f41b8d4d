#include "common/records/AutoGetSievemark.h"

#include <cstdlib>
#include <ctime>

#include "platform/core/Clock.h"

TZ_IMPLEMENT_RECORD(CAutoGetSievemark);

namespace {

// 0 to 59 from rand() (seeded by the program), as minutes and seconds of the start are
// drawn. Scaled by RAND_MAX: a scale of 32768 would give 59 for nearly every draw here.
int DrawSixty() {
  const int value =
      static_cast<int>(static_cast<double>(std::rand()) * 60.0 / (static_cast<double>(RAND_MAX) + 1.0));
  return value < 0 ? 0 : (value > 59 ? 59 : value);
}

}  // namespace

std::string CAutoGetSievemark::ListLocation(const std::string& listServer) {
  return "http://" + listServer + "/ControlLists/";
}

CAutoGetSievemark::CAutoGetSievemark(const std::string& listServer) : CSchedulerItem(1) {
  m_scheduleType = kWeekly;
  m_depth = 1;
  const std::time_t now = static_cast<std::time_t>(tz::WallTime());
  std::tm fields{};
  localtime_r(&now, &fields);
  fields.tm_mday += 1;
  fields.tm_hour = 2;
  fields.tm_min = DrawSixty();
  fields.tm_sec = DrawSixty();
  fields.tm_isdst = -1;
  m_start = static_cast<int64_t>(std::mktime(&fields));
  m_weekdayMask = 1 << fields.tm_wday;
  m_url = ListLocation(listServer);
}

void CAutoGetSievemark::Serialize(tz::Archive& ar) {
  CSchedulerItem::Serialize(ar);
}
