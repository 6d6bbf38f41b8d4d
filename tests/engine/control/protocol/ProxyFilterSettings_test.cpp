// The started engine's prefetch and always-check filter lists each follow their own case
// setting, as the engine reads it now: FilterIgnoreCase for the prefetch filters,
// AlwaysCheckIgnoreCase for the always-check filters.
#include "engine/control/settings/EngineSettings.h"
#include "engine/proxy/binding/EngineProxyPart.h"
#include "engine/proxy/filters/FilterList.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"

namespace {

using namespace protocoltest;

TEST_F(ProtocolTest, EachFilterListFollowsItsOwnIgnoreCaseSetting) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto* part = dynamic_cast<CEngineProxyPart*>(App().GetProxyPart());
  ASSERT_NE(part, nullptr);
  const CFilterList* prefetch = part->GetPrefetchFilterList();
  const CFilterList* alwaysCheck = part->GetAlwaysCheckFilterList();
  ASSERT_NE(prefetch, nullptr);
  ASSERT_NE(alwaysCheck, nullptr);
  CEngineSettings& settings = App().Settings();

  // Both ignore case unless set otherwise: "*.zip" and "*.asp*" match upper case too.
  EXPECT_FALSE(prefetch->IsPrefetchAllowed("http://files.example/SETUP.ZIP"));
  EXPECT_TRUE(alwaysCheck->MustAlwaysCheck("/ORDER.ASP"));

  settings.SetPrefetchSetting("FilterIgnoreCase 10");
  EXPECT_TRUE(prefetch->IsPrefetchAllowed("http://files.example/SETUP.ZIP"));
  EXPECT_FALSE(prefetch->IsPrefetchAllowed("http://files.example/setup.zip"));
  EXPECT_TRUE(alwaysCheck->MustAlwaysCheck("/ORDER.ASP"))
      << "the always-check list took the prefetch setting";

  settings.SetCacheSetting("AlwaysCheckIgnoreCase 10");
  EXPECT_FALSE(alwaysCheck->MustAlwaysCheck("/ORDER.ASP"));
  EXPECT_TRUE(alwaysCheck->MustAlwaysCheck("/order.asp"));

  settings.SetPrefetchSetting("FilterIgnoreCase 11");
  EXPECT_FALSE(prefetch->IsPrefetchAllowed("http://files.example/SETUP.ZIP"));
  EXPECT_FALSE(alwaysCheck->MustAlwaysCheck("/ORDER.ASP"))
      << "the always-check list took the prefetch setting";
}

}  // namespace
