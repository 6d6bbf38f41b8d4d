// What stands between a guesser and the configuration login: refusals that wait, and the
// lock that an engine which lost its settings puts on the login.
#include <filesystem>
#include <fstream>

#include <QElapsedTimer>

#include "common/settings/ConfigLoginLock.h"
#include "engine/control/config/ConfigProtocol.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"

namespace {

using protocoltest::kAbcHex;
using protocoltest::kQuietMs;
using protocoltest::ProtocolTest;
using protocoltest::RawManager;
using protocoltest::Text;

constexpr int kDelayMs = static_cast<int>(CConfigProtocol::kRefusalDelay.count());

// The engine's error reports, as a host receives them.
std::vector<std::string>& Reports() {
  static std::vector<std::string> reports;
  return reports;
}
void CollectError(int32_t kind, int32_t code, const char* text) {
  Reports().push_back(std::to_string(kind) + " " + std::to_string(code) + " " + text);
}
bool Reported(const std::string& line) {
  return std::find(Reports().begin(), Reports().end(), line) != Reports().end();
}

class LoginGuardTest : public ProtocolTest {
 protected:
  // Pumps until `manager` has `count` more frames, noting when each came (ms since `clock`).
  static std::vector<std::pair<std::string, qint64>> Timed(RawManager& manager, size_t count,
                                                           const QElapsedTimer& clock, int boundMs) {
    std::vector<std::pair<std::string, qint64>> got;
    QElapsedTimer bound;
    bound.start();
    while (got.size() < count && bound.elapsed() < boundMs) {
      for (std::string& frame : manager.ReadFor(5)) got.emplace_back(std::move(frame), clock.elapsed());
    }
    return got;
  }
};

TEST_F(LoginGuardTest, ElevenWrongPasswordsTakeAtLeastTenSecondsAndTheRightOneStillLogsIn) {
  ASSERT_NO_FATAL_FAILURE(SetLogin("admin", "abc"));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  RawManager guesser(m_port);
  QElapsedTimer clock;
  clock.start();
  // All at once, as a guesser that does not wait would send them; the right pair last, and a
  // request that only a logged-in manager has answered.
  for (int i = 0; i < 11; ++i) {
    guesser.SendText("42 admin");
    guesser.SendText("43 " + std::string(i % 2 ? "00" : "0c4f"));
  }
  guesser.SendText("42 admin");
  guesser.SendText(std::string("43 ") + kAbcHex);
  guesser.SendText("36");
  const auto replies = Timed(guesser, 13, clock, 20000);
  ASSERT_EQ(replies.size(), 13u);
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE("refusal " + std::to_string(i + 1));
    EXPECT_EQ(replies[i].first, Text(LoginReply(0)));
    EXPECT_GE(replies[i].second, (i + 1) * kDelayMs) << "answered too soon";
  }
  EXPECT_GE(replies[10].second, 10000);
  // Held while the refusals waited, then handled in order.
  EXPECT_EQ(replies[11].first, Text(LoginReply(1)));
  EXPECT_EQ(replies[12].first.rfind(std::string("4 0 + CPerformance ") + '\0', 0), 0u);

  // A right pair on its own is answered at once.
  RawManager manager(m_port);
  clock.restart();
  EXPECT_EQ(manager.Login("admin", kAbcHex), Text(LoginReply(1)));
  EXPECT_LT(clock.elapsed(), kDelayMs);
}

TEST_F(LoginGuardTest, ManyConnectionsFromOneAddressGetTheirRefusalsOneDelayApart) {
  ASSERT_NO_FATAL_FAILURE(SetLogin("admin", "abc"));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  std::vector<std::unique_ptr<RawManager>> guessers;
  for (int i = 0; i < 4; ++i) guessers.push_back(std::make_unique<RawManager>(m_port));
  QElapsedTimer clock;
  clock.start();
  for (auto& guesser : guessers) {
    guesser->SendText("42 admin");
    guesser->SendText("43 00");
  }
  std::vector<qint64> times;
  QElapsedTimer bound;
  bound.start();
  while (times.size() < guessers.size() && bound.elapsed() < 15000) {
    for (auto& guesser : guessers) {
      for (const std::string& frame : guesser->ReadFor(2)) {
        EXPECT_EQ(frame, Text(LoginReply(0)));
        times.push_back(clock.elapsed());
      }
    }
  }
  ASSERT_EQ(times.size(), guessers.size());
  std::sort(times.begin(), times.end());
  for (size_t i = 0; i < times.size(); ++i) EXPECT_GE(times[i], static_cast<qint64>(i + 1) * kDelayMs) << i;
}

TEST_F(LoginGuardTest, AConnectionThatClosesWhileItsRefusalWaitsGetsNothingAndTheEngineGoesOn) {
  ASSERT_NO_FATAL_FAILURE(SetLogin("admin", "abc"));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  {
    RawManager leaver(m_port);
    leaver.SendText("42 admin");
    leaver.SendText("43 00");
    leaver.SendText("42 admin");  // held behind the refusal, then dropped with the connection
    leaver.ReadFor(50);
  }
  // The refusal's time passes with the connection gone.
  RawManager other(m_port);
  EXPECT_TRUE(other.ReadFor(kDelayMs + 500).empty());
  EXPECT_EQ(other.Login("admin", kAbcHex), Text(LoginReply(1)));
}

TEST_F(LoginGuardTest, LostSettingsLockTheLoginUntilItIsSetAgainOnThisComputer) {
  ASSERT_TRUE(App().InitInstance());
  Reports().clear();
  App().SetErrorCallback(&CollectError);
  // The hive and its backup are damaged beyond use while the engine is loaded.
  const std::string hive = tz::Registry::HivePath(tz::RegRoot::kUsers);
  ASSERT_NO_FATAL_FAILURE(SetLogin("admin", "abc"));
  {
    std::ofstream(hive, std::ios::trunc) << "TZHIVE 1\nK HKEY_USERS :.DEFAULT\nV :x D 1\n";
    std::ofstream(hive + ".Backup", std::ios::trunc) << "junk\n";
  }
  EXPECT_TRUE(tz::Registry::HiveReadable(tz::RegRoot::kUsers));
  EXPECT_TRUE(Inspect(App()).IsConfigLoginLocked());
  EXPECT_TRUE(CConfigLoginLock::IsSet()) << "the lock must outlast a restart";
  EXPECT_TRUE(Reported("1 0 Bad archive renamed from \"" + hive + "\" to \"" + hive + ".Bad\"."));
  EXPECT_TRUE(Reported("1 0 The settings in \"" + hive +
                       "\" and its backup could not be used: Corvantile runs on its default settings. The "
                       "configuration login refuses every manager until it is set again on this computer "
                       "(corvantile --set-login)."));

  // The engine starts on the defaults (with this test's ports), closed to every manager.
  ASSERT_NO_FATAL_FAILURE(SetDword(kOrrerySetupSection, "Port", 0));
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "Port", static_cast<uint32_t>(m_proxyPort)));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  EXPECT_EQ(App().Settings().Get(EngineDword::kDiskSize), 50);
  RawManager manager(m_port);
  EXPECT_EQ(manager.Login("", ""), Text(LoginReply(0))) << "never \"no login\"";
  EXPECT_EQ(manager.Login("admin", kAbcHex), Text(LoginReply(0))) << "the lost login is gone";
  // Clearing the lock without a login in its place opens nothing either.
  ASSERT_TRUE(tz::Registry::DeleteValue(tz::RegRoot::kLocalMachine, "Software\\Brambleworks\\Corvantile",
                                        "ConfigLoginLocked"));
  EXPECT_EQ(manager.Login("", ""), Text(LoginReply(0)));

  // Set again on this computer (as corvantile --set-login does): the running engine takes it.
  ASSERT_TRUE(CConfigLoginLock::SetLogin("admin", "abc"));
  EXPECT_EQ(manager.Login("admin", kAbcHex), Text(LoginReply(1)));
  EXPECT_FALSE(Inspect(App()).IsConfigLoginLocked());
  RawManager stranger(m_port);
  EXPECT_EQ(stranger.Login("", ""), Text(LoginReply(0)));
  App().SetErrorCallback(nullptr);
}

TEST_F(LoginGuardTest, AHiveRestoredFromTheBackupOfALoginChangeLocksTheLoginOnlyWhenItsLoginIsOlder) {
  ASSERT_TRUE(App().InitInstance());
  const std::string hive = tz::Registry::HivePath(tz::RegRoot::kUsers);
  for (const bool laterSave : {false, true}) {
    SCOPED_TRACE(laterSave ? "another save after the change" : "cut right after the change");
    Reports().clear();
    App().SetErrorCallback(&CollectError);
    ASSERT_TRUE(CConfigLoginLock::SetLogin("admin", "old"));
    ASSERT_TRUE(CConfigLoginLock::SetLogin("admin", "fresh"));
    if (laterSave) {
      ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "Port", 8081));
    }
    std::filesystem::resize_file(hive, std::filesystem::file_size(hive) / 2);
    // The damage is met by whatever reads the hive next; the engine hears of the restore.
    EXPECT_TRUE(tz::Registry::HiveReadable(tz::RegRoot::kUsers));
    EXPECT_EQ(CConfigLoginLock::IsSet(), !laterSave);
    EXPECT_EQ(Inspect(App()).IsConfigLoginLocked(), !laterSave);
    EXPECT_EQ(
        Reported("1 0 The settings in \"" + hive +
                 "\" came back from a backup older than the configuration login. The configuration login "
                 "refuses every manager until it is set again on this computer (corvantile --set-login)."),
        !laterSave);
    // Set again, the login opens the engine again.
    ASSERT_TRUE(CConfigLoginLock::SetLogin("admin", "abc"));
    EXPECT_TRUE(App().CheckConfigLogin("admin", "abc"));
    EXPECT_FALSE(App().CheckConfigLogin("admin", "fresh"));
    EXPECT_FALSE(Inspect(App()).IsConfigLoginLocked());
  }
  App().SetErrorCallback(nullptr);
}

}  // namespace
