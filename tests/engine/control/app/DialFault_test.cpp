// A dial-up description with a fault, as the proxy engine's host hears of it.
#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "common/dialer/RasDialer.h"
#include "common/dialer/RasDialerThread.h"
#include "common/records/ErrorSink.h"
#include "platform/ras/RasService.h"
#include "platform/registry/Paths.h"
#include "tests/common/dialer/DialerTestSupport.h"
#include "tests/engine/control/app/EngineAppFixture.h"

namespace {

// The host's error callback has no context: what it was told is kept here.
std::mutex g_lock;
std::vector<std::tuple<int32_t, int32_t, std::string>> g_errors;

void RecordError(int32_t kind, int32_t code, const char* text) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_errors.emplace_back(kind, code, text ? text : "");
}

// The dial-up entry "ISP" as the description's only one.
constexpr char kFaultyScript[] = "[entry ISP]\nuser = jo\nstep = soon\n";
constexpr char kGoodScript[] = "[entry ISP]\nuser = jo\nstep = 1\n";

class DialFaultTest : public EngineAppTest {
 protected:
  void TearDown() override {
    App().SetErrorCallback(nullptr);
    EngineAppTest::TearDown();
  }
  static void WriteScript(const char* text) {
    tz::MakeDirs(tz::MachineDir());
    std::ofstream(tz::RasScriptPath()) << text;
  }
  // The engine dials "ISP" on demand; the host's reports go to g_errors.
  void StartDialingEngine() {
    ASSERT_NO_FATAL_FAILURE(SetDword(kDialSection, "AutoDial", 1));
    ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, kCorvantileBaseKey + std::string(kDialSection),
                                        "Name", "ISP"));
    ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, kCorvantileBaseKey + std::string(kDialSection),
                                        "UserID", "jo"));
    App().SetErrorCallback(&RecordError);
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    std::lock_guard<std::mutex> lock(g_lock);
    g_errors.clear();
  }
  // The engine's own dial-up connection (the route table may say online anyway).
  static bool OwnConnectionUp() {
    CRasDialerThread* const thread = App().DialOnDemand().GetDialerThread();
    const std::shared_ptr<CRasDialer> dialer = thread ? thread->GetDialer() : nullptr;
    return dialer && dialer->IsOwnConnected();
  }
  // A dial on demand meets the faulty description: it fails, and the host hears why once.
  static void ExpectFaultyDial() {
    EXPECT_EQ(App().DialOnDemand().DialIfNeeded("example.com", 80), 0) << "the dial failed";
    std::lock_guard<std::mutex> lock(g_lock);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(std::get<0>(g_errors[0]), kErrorFile);
    const std::string& text = std::get<2>(g_errors[0]);
    EXPECT_NE(text.find(tz::RasScriptPath() + ": line 3"), std::string::npos) << text;
    EXPECT_NE(text.find("'step'"), std::string::npos) << text;
    g_errors.clear();
  }
  // Mended, the next dial connects without a restart, and the host hears nothing more.
  static void ExpectMendedDialConnects() {
    // The new connection's five seconds of settling pass on a fast clock.
    dialer_test::FakeTick tick;
    tick.RunFast(true);
    WriteScript(kGoodScript);
    EXPECT_EQ(App().DialOnDemand().DialIfNeeded("example.com", 80), 1);
    EXPECT_TRUE(OwnConnectionUp());
    App().DialOnDemand().RequestHangUp();
    std::lock_guard<std::mutex> lock(g_lock);
    EXPECT_TRUE(g_errors.empty()) << std::get<2>(g_errors.front());
  }
};

TEST_F(DialFaultTest, ADialThatMeetsAFaultyDescriptionFailsAndTheHostHearsWhy) {
  WriteScript(kFaultyScript);
  ASSERT_NO_FATAL_FAILURE(StartDialingEngine());
  ASSERT_NO_FATAL_FAILURE(ExpectFaultyDial());
  ASSERT_NO_FATAL_FAILURE(ExpectMendedDialConnects());
}

// The description was good when the engine started and has been dialed; then it is edited.
TEST_F(DialFaultTest, ADescriptionDamagedWhileTheEngineRunsFailsTheNextDialAndTheMendedOneConnects) {
  WriteScript(kGoodScript);
  ASSERT_NO_FATAL_FAILURE(StartDialingEngine());
  {
    dialer_test::FakeTick tick;
    tick.RunFast(true);
    ASSERT_EQ(App().DialOnDemand().DialIfNeeded("example.com", 80), 1);
    App().DialOnDemand().RequestHangUp();
    ASSERT_FALSE(OwnConnectionUp());
  }
  WriteScript(kFaultyScript);
  ASSERT_NO_FATAL_FAILURE(ExpectFaultyDial());
  ASSERT_NO_FATAL_FAILURE(ExpectMendedDialConnects());
}

}  // namespace
