// What the link engine allows the monitor: one value per notice, and which of them a new
// link resets.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "LNM/monitor/app/MonitorPermissions.h"

namespace {

using Getter = std::function<int32_t(const CMonitorPermissions&)>;

// The three tests loop over these rows, so a new row is covered by all of them; its code must then
// not be in the list of refused codes.
struct Value {
  const char* name;
  int code;
  Getter get;
  // What the getter returns before any notice, and for a right again after ResetRights: 1 for
  // 2015, 0 for the others.
  int32_t initial;
  bool isRight;  // reset with each new link
};

const std::vector<Value>& Values() {
  // Static, so each call returns the same rows; the first test tells rows apart by address.
  static const std::vector<Value> values = {
      {"dialer", 2002, [](const CMonitorPermissions& p) { return p.AllowConfigDialer(); }, 0, true},
      {"sharing", 2003, [](const CMonitorPermissions& p) { return p.AllowConfigIcs(); }, 0, true},
      {"remote configuration", 2007, [](const CMonitorPermissions& p) { return p.AllowRemoteConfig(); }, 0,
       true},
      {"LAN test", 2008, [](const CMonitorPermissions& p) { return p.AllowLanTest(); }, 0, true},
      {"advanced", 2010, [](const CMonitorPermissions& p) { return p.AllowAdvanced(); }, 0, true},
      {"sharing bound", 2011, [](const CMonitorPermissions& p) { return p.IcsAvailable(); }, 0, false},
      {"satellite", 2014, [](const CMonitorPermissions& p) { return p.DirecPc(); }, 0, false},
      {"remote disconnect", 2015, [](const CMonitorPermissions& p) { return p.AllowRemoteDisconnect(); }, 1,
       true},
  };
  return values;
}

TEST(MonitorPermissions, EachNoticeSetsItsOwnValueAndNoOther) {
  for (const Value& value : Values()) {
    SCOPED_TRACE(value.name);
    // A fresh object per row, so no value set by an earlier notice lingers.
    CMonitorPermissions permissions;
    EXPECT_TRUE(permissions.OnNotice(value.code, 7));
    for (const Value& other : Values()) {
      // 7 differs from both initial values: after 2002 the dialer reads 7 while remote disconnect
      // still reads 1.
      EXPECT_EQ(other.get(permissions), &other == &value ? 7 : other.initial) << other.name;
    }
  }
}

TEST(MonitorPermissions, OtherCodesChangeNothing) {
  // The gaps between the known codes, both neighbours of their range, and a known code negated.
  for (const int code : {0, 6, 2001, 2004, 2005, 2006, 2009, 2012, 2013, 2016, -2002}) {
    CMonitorPermissions permissions;
    EXPECT_FALSE(permissions.OnNotice(code, 9)) << code;
    for (const Value& value : Values())
      EXPECT_EQ(value.get(permissions), value.initial) << code << value.name;
  }
}

TEST(MonitorPermissions, ANewLinkResetsTheRightsAndKeepsTheFeatures) {
  CMonitorPermissions permissions;
  for (const Value& value : Values()) permissions.OnNotice(value.code, 5);
  permissions.ResetRights();
  for (const Value& value : Values()) {
    // 2015 goes back to 1, not 0, while 2011 and 2014 still read 5.
    EXPECT_EQ(value.get(permissions), value.isRight ? value.initial : 5) << value.name;
  }
}

}  // namespace
