// A dial-up description with a fault, as the proxy engine's host hears of it.
#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "common/records/ErrorSink.h"
#include "platform/ras/RasService.h"
#include "platform/registry/Paths.h"
#include "tests/engine/control/app/EngineAppFixture.h"

namespace {

// The host's error callback has no context: what it was told is kept here.
std::mutex g_lock;
std::vector<std::tuple<int32_t, int32_t, std::string>> g_errors;

void RecordError(int32_t kind, int32_t code, const char* text) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_errors.emplace_back(kind, code, text ? text : "");
}

class DialFaultTest : public EngineAppTest {
 protected:
  void TearDown() override {
    App().SetErrorCallback(nullptr);
    EngineAppTest::TearDown();
  }
};

TEST_F(DialFaultTest, ADialThatMeetsAFaultyDescriptionFailsAndTheHostHearsWhy) {
  tz::MakeDirs(tz::MachineDir());
  std::ofstream(tz::RasScriptPath()) << "[entry ISP]\nuser = jo\nstep = soon\n";
  ASSERT_NO_FATAL_FAILURE(SetDword(kDialSection, "AutoDial", 1));
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, kCorvantileBaseKey + std::string(kDialSection),
                                      "Name", "ISP"));
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, kCorvantileBaseKey + std::string(kDialSection),
                                      "UserID", "jo"));
  App().SetErrorCallback(&RecordError);
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  g_errors.clear();
  EXPECT_EQ(App().DialOnDemand().DialIfNeeded("example.com", 80), 0) << "the dial failed";
  std::lock_guard<std::mutex> lock(g_lock);
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(std::get<0>(g_errors[0]), kErrorFile);
  const std::string& text = std::get<2>(g_errors[0]);
  EXPECT_NE(text.find(tz::RasScriptPath() + ": line 3"), std::string::npos) << text;
  EXPECT_NE(text.find("'step'"), std::string::npos) << text;
}

}  // namespace
