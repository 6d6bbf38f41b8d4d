// Login: the pair 42/43 and its one reply, and nothing but the pair before it succeeds.
#include "tests/engine/control/protocol/ProtocolTestSupport.h"

namespace {

using protocoltest::kAbcHex;
using protocoltest::kQuietMs;
using protocoltest::ProtocolTest;
using protocoltest::RawManager;
using protocoltest::Text;

// One row of the login table. storedUser alone decides whether a login is configured: null skips
// SetLogin, while an empty text still sets a login that has only a password. sentHex is the
// password in its wire form, so kAbcHex sent against a stored "abd" is a wrong password.
struct LoginCase {
  const char* name;
  const char* storedUser;  // null: no login configured
  const char* storedPassword;
  const char* sentUser;
  const char* sentHex;
  int result;
};

// GoogleTest finds this overload through the argument's type and prints the row's name in failure
// messages instead of the struct's raw bytes.
void PrintTo(const LoginCase& c, std::ostream* out) {
  *out << c.name;
}

class LoginTableTest : public ProtocolTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginTableTest, EachPairGetsExactlyOneReplyWithTheResultAndTheVersion) {
  const LoginCase& c = GetParam();
  if (c.storedUser) {
    ASSERT_NO_FATAL_FAILURE(SetLogin(c.storedUser, c.storedPassword));
  }
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  RawManager manager(m_port);
  manager.SendText(std::string("42 ") + c.sentUser);
  // ReadFor also runs the engine on this thread for the whole 300 ms, so the user ID has had its
  // chance to be answered.
  EXPECT_TRUE(manager.ReadFor(kQuietMs).empty()) << "the user ID alone is answered";
  manager.SendText(std::string("43 ") + c.sentHex);
  // A refusal is held for kRefusalDelay, so the wait here relies on Read's bound of 10 seconds,
  // not on kQuietMs.
  const std::vector<std::string> replies = manager.Read(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], Text(LoginReply(c.result))) << "with its zero byte";
  EXPECT_TRUE(manager.ReadFor(kQuietMs).empty());
  EXPECT_FALSE(manager.Ended()) << "a refused login leaves the connection open";
}

// The last argument turns each row's name into the test's suffix, so names must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginTableTest,
    ::testing::Values(LoginCase{"Right", "admin", "abc", "admin", kAbcHex, 1},
                      LoginCase{"WrongPassword", "admin", "abd", "admin", kAbcHex, 0},
                      LoginCase{"WrongUser", "admin", "abc", "root", kAbcHex, 0},
                      LoginCase{"UserCaseDiffers", "admin", "abc", "Admin", kAbcHex, 0},
                      LoginCase{"PasswordOnlyConfigured", "", "abc", "", kAbcHex, 1},
                      LoginCase{"PasswordOnlyConfiguredEmptySent", "", "abc", "", "", 0},
                      LoginCase{"NoLoginConfiguredAnyPair", nullptr, nullptr, "anyone", kAbcHex, 1},
                      LoginCase{"NoLoginConfiguredEmptyPair", nullptr, nullptr, "", "", 1}),
    [](const ::testing::TestParamInfo<LoginCase>& info) { return info.param.name; });

TEST_F(ProtocolTest, ReLoginWithAWrongPairLosesTheLoginAndARightOneRegainsIt) {
  ASSERT_NO_FATAL_FAILURE(SetLogin("admin", "abc"));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  RawManager manager(m_port);
  EXPECT_EQ(manager.Login("admin", kAbcHex), Text(LoginReply(1)));
  manager.SendText("24");
  EXPECT_TRUE(manager.ReadFor(kQuietMs).empty()) << "the engine starts with no sites";

  EXPECT_EQ(manager.Login("admin", "00"), Text(LoginReply(0)));
  // Logged out again: a request other than 42 or 43 is ignored.
  manager.SendText("36");
  EXPECT_TRUE(manager.ReadFor(kQuietMs).empty()) << "a statistics request after the refused login";

  // Each check uses a fresh pair: the user ID of the pair before does not count.
  manager.SendText(std::string("43 ") + kAbcHex);
  // The password is the right one, so a user ID kept from the refused pair would have brought a
  // reply with result 1 here.
  EXPECT_TRUE(manager.ReadFor(kQuietMs).empty()) << "a password alone was checked";
  // The password sent just before is still pending, and this user ID completes the pair. The
  // halves may come in either order, and the check runs when the second arrives.
  manager.SendText("42 admin");
  ASSERT_EQ(manager.Read(1), std::vector<std::string>{Text(LoginReply(1))});
  manager.SendText("36");
  const std::vector<std::string> statistics = manager.Read(1);
  ASSERT_EQ(statistics.size(), 1u);
  EXPECT_EQ(statistics[0].rfind(std::string("4 0 + CPerformance ") + '\0', 0), 0u);
}

TEST_F(ProtocolTest, BeforeLoginOnlyTheLoginPairIsHandled) {
  ASSERT_NO_FATAL_FAILURE(SetLogin("admin", "abc"));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  RawManager adder(m_port);
  ASSERT_EQ(adder.Login("admin", kAbcHex), Text(LoginReply(1)));
  for (const char* name : {"one", "two"}) {
    adder.SendPayload(
        protocoltest::ObjectMessage(25, 0, '+', "CSite", protocoltest::SiteBytes(0, name, name, true)));
    // Taking each notice here leaves the adder with nothing unread, so a later frame could only
    // stem from the stranger's add.
    ASSERT_EQ(adder.Read(1).size(), 1u);
  }

  RawManager stranger(m_port);
  stranger.SendText("24");
  stranger.SendText("34 1Port");
  stranger.SendText("36");
  stranger.SendText("15");
  stranger.SendText("67");
  // Not even a write goes through.
  stranger.SendText("35 AllowRemoteConfig 11");
  stranger.SendPayload(
      protocoltest::ObjectMessage(25, 0, '+', "CSite", protocoltest::SiteBytes(0, "x", "x", true)));
  EXPECT_TRUE(stranger.ReadFor(kQuietMs).empty());
  EXPECT_TRUE(adder.ReadFor(0).empty()) << "the stranger's add reached a manager";
  // Silence alone would not prove the write was dropped; the unchanged setting does.
  EXPECT_EQ(App().Settings().Get(EngineDword::kAllowRemoteConfig), 0);
  EXPECT_FALSE(stranger.Ended());

  ASSERT_EQ(stranger.Login("admin", kAbcHex), Text(LoginReply(1)));
  stranger.SendText("24");
  const std::vector<std::string> sites = stranger.Read(2);
  // Two sites are "one" and "two". A third would be the stranger's "x", held until the login
  // instead of dropped.
  ASSERT_EQ(sites.size(), 2u);
  for (const std::string& site : sites) {
    EXPECT_EQ(site.rfind("26 ", 0), 0u) << site;
    EXPECT_NE(site.find(" + CSite "), std::string::npos) << site;
  }
  EXPECT_TRUE(stranger.ReadFor(kQuietMs).empty()) << "one 26 per site, no more";
}

}  // namespace
