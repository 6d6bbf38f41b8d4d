// The browser proxy-setting check over user-hive fixtures: the proxy text's parsing and
// editing, the values it rewrites, and the binary connection values it patches.
#include "engine/control/settings/BrowserProxySettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr int32_t kPort = 8080;
constexpr tz::RegRoot kUser = tz::RegRoot::kCurrentUser;
const std::string kSettings = CBrowserProxySettings::kInternetSettingsKey;
const std::string kConnections = CBrowserProxySettings::kConnectionsKey;

std::string Le32(uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
  return out;
}

// A connection value: first field, counter, flags, the length of the text, text, tail.
std::string Blob(uint32_t counter, uint32_t flags, const std::string& text,
                 const std::string& tail = "TAIL") {
  return Le32(0x46) + Le32(counter) + Le32(flags) + Le32(static_cast<uint32_t>(text.size())) + text + tail;
}

struct ParseCase {
  const char* prefix;
  const char* text;
  bool wholeText;
  int result;
  const char* host;
  int32_t port;
};

// Test names: unique among the cases, and free of ";", which a test name cannot carry.
void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << c.prefix << std::strlen(c.text) << (c.wholeText ? "-whole-" : "-") << c.host << ":" << c.port;
}

class ParseProxyEntryTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseProxyEntryTest, FindsHostAndPort) {
  const ParseCase& c = GetParam();
  CBrowserProxySettings::Entry entry;
  EXPECT_EQ(CBrowserProxySettings::ParseProxyEntry(c.prefix, c.text, c.wholeText, &entry), c.result);
  if (c.result == 0) return;
  EXPECT_EQ(entry.host, c.host);
  EXPECT_EQ(entry.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseProxyEntryTest,
    ::testing::Values(ParseCase{"http=", "http=localhost:8080", true, 1, "localhost", 8080},
                      ParseCase{"http=", "ftp=a:21;http=b.example:80;https=c:443", true, 1, "b.example", 80},
                      ParseCase{"http=", "ftp=a:21;  http=b:81", false, 1, "b", 81},
                      // Only at the start of an entry: "xhttp=" is another scheme.
                      ParseCase{"http=", "xhttp=evil:1;http=b:80", true, 1, "b", 80},
                      ParseCase{"http=", "xhttp=evil:1", true, 1, "xhttp=evil", 1},
                      ParseCase{"http=", "xhttp=evil:1", false, 0, "", 0},
                      ParseCase{"http=", "proxy.example:3128", true, 1, "proxy.example", 3128},
                      ParseCase{"http=", "proxy.example:3128", false, 0, "", 0},
                      // The prefix test is exact: capitals are another text.
                      ParseCase{"http=", "HTTP=localhost:8080", true, 1, "HTTP=localhost", 8080},
                      ParseCase{"http=", "http=localhost", true, 1, "localhost", 0},
                      ParseCase{"http=", "http=localhost:65535", true, 1, "localhost", 65535},
                      // Digits past 65535 never make a port (73616 is 8080 in 16 bits).
                      ParseCase{"http=", "http=localhost:73616", true, 1, "localhost", -1},
                      ParseCase{"http=", "http=localhost:99999999999999999999", true, 1, "localhost", -1}));

struct ReplaceCase {
  const char* text;
  const char* prefix;
  const char* host;
  int32_t port;
  const char* expected;
};

void PrintTo(const ReplaceCase& c, std::ostream* out) {
  *out << c.prefix << std::strlen(c.text) << "-" << c.host << ":" << c.port;
}

class ReplaceProxyEntryTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceProxyEntryTest, RemovesTheEntryAndAppendsTheNewOne) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(CBrowserProxySettings::ReplaceProxyEntry(c.text, c.prefix, c.host, c.port), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReplaceProxyEntryTest,
    ::testing::Values(ReplaceCase{"ftp=a:1;http=b:2;gopher=c:3", "http=", "localhost", 8080,
                                  "ftp=a:1;gopher=c:3;http=localhost:8080"},
                      ReplaceCase{"  http=b:2  ", "http=", "localhost", 81, "http=localhost:81"},
                      ReplaceCase{"", "https=", "localhost", 81, "https=localhost:81"},
                      // "http=" inside "xhttp=" is not the http entry, and nothing of that entry is cut.
                      ReplaceCase{"xhttp=k:1;http=b:2;ftp=f:3", "http=", "localhost", 81,
                                  "xhttp=k:1;ftp=f:3;http=localhost:81"},
                      // Removing the last entry keeps the ";" before it: an empty entry stays.
                      ReplaceCase{"http=b:2;https=c:3", "https=", "localhost", 81,
                                  "http=b:2;;https=localhost:81"},
                      ReplaceCase{"http=b:2", "http=", "", 0, ""}));

class BrowserProxyCheckTest : public ::testing::Test {
 protected:
  static void SetServer(const std::string& text) {
    ASSERT_TRUE(tz::Registry::SetString(kUser, kSettings, "ProxyServer", text));
  }
  static void SetDword(const char* name, uint32_t value) {
    ASSERT_TRUE(tz::Registry::SetDword(kUser, kSettings, name, value));
  }
  static void SetConnection(const std::string& name, const std::string& data) {
    ASSERT_TRUE(tz::Registry::SetBinary(kUser, kConnections, name, data));
  }
  static std::optional<std::string> Server() {
    std::string text;
    if (!tz::Registry::GetString(kUser, kSettings, "ProxyServer", &text)) return std::nullopt;
    return text;
  }
  static std::optional<uint32_t> Dword(const char* name) {
    uint32_t value = 0;
    if (!tz::Registry::GetDword(kUser, kSettings, name, &value)) return std::nullopt;
    return value;
  }
  static std::string Connection(const std::string& name) {
    std::string data;
    EXPECT_TRUE(tz::Registry::GetBinary(kUser, kConnections, name, &data)) << name;
    return data;
  }

  testsupport::TempHome m_folder;
  CBrowserProxySettings m_check;
};

// ProxyServer, ProxyEnable and SyncMode as a user may have left them (nullopt: missing),
// and what the check makes of them. SyncMode 1 where nothing may be written: a rewrite
// would make it 3.
struct ForceCase {
  const char* name;
  std::optional<std::string> server;
  std::optional<uint32_t> enable;
  std::optional<uint32_t> syncMode;
  std::string expected;  // empty: nothing written
};

void PrintTo(const ForceCase& c, std::ostream* out) {
  *out << c.name;
}

class ForceBrowserProxyTest : public BrowserProxyCheckTest,
                              public ::testing::WithParamInterface<ForceCase> {};

const std::string kOurs = "http=localhost:8080;https=localhost:8080";

TEST_P(ForceBrowserProxyTest, RewritesWhatDoesNotNameThisEngine) {
  const ForceCase& c = GetParam();
  if (c.server) {
    ASSERT_NO_FATAL_FAILURE(SetServer(*c.server));
  }
  if (c.enable) {
    ASSERT_NO_FATAL_FAILURE(SetDword("ProxyEnable", *c.enable));
  }
  if (c.syncMode) {
    ASSERT_NO_FATAL_FAILURE(SetDword("SyncMode", *c.syncMode));
  }
  m_check.ForceBrowserProxy(true, kPort);
  if (c.expected.empty()) {
    EXPECT_EQ(Server(), c.server);
    EXPECT_EQ(Dword("ProxyEnable"), c.enable);
    EXPECT_EQ(Dword("SyncMode"), c.syncMode);
    return;
  }
  EXPECT_EQ(Server(), c.expected);
  EXPECT_EQ(Dword("ProxyEnable"), 1u);
  EXPECT_EQ(Dword("SyncMode"), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ForceBrowserProxyTest,
    ::testing::Values(
        ForceCase{"OneProxyForEveryScheme", "proxy.example:3128", 1, 3,
                  "ftp=proxy.example:3128;gopher=proxy.example:3128;socks=proxy.example:3128;" + kOurs},
        ForceCase{"AlreadySet", kOurs, 1, 1, ""},
        ForceCase{"AlreadySetByAddressAndAnyCase", "http=LocalHost:8080", 1, 1, ""},
        ForceCase{"AlreadySetByLoopback", "ftp=a:21;http=127.0.0.1:8080", 1, 1, ""},
        ForceCase{"CapitalPrefix", "HTTP=localhost:8080", 1, 3, "HTTP=localhost:8080;" + kOurs},
        ForceCase{"SyncModeBitClear", "http=localhost:8080", 1, 0, kOurs},
        ForceCase{"ProxyDisabled", "http=localhost:8080", 0, 3, kOurs},
        ForceCase{"DisabledSingleProxyIsKeptAsText", "proxy.example:3128", 0, 3,
                  "proxy.example:3128;" + kOurs},
        ForceCase{"OtherPort", "ftp=f:21;http=localhost:9090;https=s:443", 1, 3, "ftp=f:21;" + kOurs},
        ForceCase{"PortPast16Bits", "http=localhost:73616", 1, 3, kOurs},
        ForceCase{"NothingSet", std::nullopt, std::nullopt, std::nullopt, kOurs}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserProxyCheckTest, WithForceIeProxyOffNothingIsReadOrWritten) {
  ASSERT_NO_FATAL_FAILURE(SetConnection("Dial-up", Blob(7, 0, "proxy.example:3128")));
  m_check.ForceBrowserProxy(false, kPort);
  EXPECT_EQ(Server(), std::nullopt);
  EXPECT_EQ(Dword("ProxyEnable"), std::nullopt);
  EXPECT_EQ(Dword("SyncMode"), std::nullopt);
  EXPECT_EQ(Connection("Dial-up"), Blob(7, 0, "proxy.example:3128"));
}

TEST_F(BrowserProxyCheckTest, ConnectionValuesArePatchedAndUnusableOnesStay) {
  ASSERT_NO_FATAL_FAILURE(SetServer(kOurs));
  ASSERT_NO_FATAL_FAILURE(SetDword("ProxyEnable", 1));
  const std::string shortBlob("\x46\0\0\0\x01\0\0\0\x02\0", 10);
  const std::string overlong = Le32(0x46) + Le32(3) + Le32(0) + Le32(100) + "http=x:1";
  ASSERT_NO_FATAL_FAILURE(SetConnection("Short", shortBlob));
  ASSERT_NO_FATAL_FAILURE(SetConnection("Overlong", overlong));
  ASSERT_TRUE(tz::Registry::SetString(kUser, kConnections, "Text", "http=x:1"));
  // Only unusable values: they are not looked at, so the browser counts as set.
  ASSERT_NO_FATAL_FAILURE(SetDword("SyncMode", 1));
  m_check.ForceBrowserProxy(true, kPort);
  EXPECT_EQ(Dword("SyncMode"), 1u) << "the settings were written";

  // One right value and two that are not (its flag clear; another port).
  ASSERT_NO_FATAL_FAILURE(SetConnection("Right", Blob(41, 2, "localhost:8080", "R-TAIL")));
  ASSERT_NO_FATAL_FAILURE(SetConnection("FlagClear", Blob(0xFFFFFFFFu, 0x9, "http=localhost:8080", "")));
  ASSERT_NO_FATAL_FAILURE(
      SetConnection("OtherPort", Blob(5, 3, "proxy.example:3128", std::string(300, 'z'))));
  m_check.ForceBrowserProxy(true, kPort);
  EXPECT_EQ(Dword("SyncMode"), 3u);
  EXPECT_EQ(Server(), kOurs);
  EXPECT_EQ(Connection("Right"), Blob(42, 2, kOurs, "R-TAIL"));
  EXPECT_EQ(Connection("FlagClear"), Blob(0, 0xB, kOurs, ""));
  EXPECT_EQ(Connection("OtherPort"), Blob(6, 3, kOurs, std::string(300, 'z')));
  EXPECT_EQ(Connection("Short"), shortBlob);
  EXPECT_EQ(Connection("Overlong"), overlong);
  std::string text;
  EXPECT_TRUE(tz::Registry::GetString(kUser, kConnections, "Text", &text));
  EXPECT_EQ(text, "http=x:1");

  // Now everything names this engine: the next check writes nothing.
  ASSERT_NO_FATAL_FAILURE(SetDword("SyncMode", 1));
  m_check.ForceBrowserProxy(true, kPort);
  EXPECT_EQ(Dword("SyncMode"), 1u);
  EXPECT_EQ(Connection("Right"), Blob(42, 2, kOurs, "R-TAIL"));
}

TEST_F(BrowserProxyCheckTest, ValuesPastTheBoundsAreLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(SetServer(kOurs));
  ASSERT_NO_FATAL_FAILURE(SetDword("ProxyEnable", 1));
  ASSERT_NO_FATAL_FAILURE(SetDword("SyncMode", 1));
  const std::string big = Blob(1, 0, "proxy.example:3128", std::string(4096, 'b'));
  const std::string longName(512, 'n');
  ASSERT_NO_FATAL_FAILURE(SetConnection("Big", big));
  ASSERT_NO_FATAL_FAILURE(SetConnection(longName, Blob(1, 0, "proxy.example:3128")));
  m_check.ForceBrowserProxy(true, kPort);
  EXPECT_EQ(Dword("SyncMode"), 1u);
  EXPECT_EQ(Connection("Big"), big);
  EXPECT_EQ(Connection(longName), Blob(1, 0, "proxy.example:3128"));
}

TEST_F(BrowserProxyCheckTest, GetBrowserProxyWritesMissingValuesAndKeepsCopies) {
  CBrowserProxySettings::Entry entry;
  EXPECT_EQ(m_check.GetBrowserProxy("http=", true, &entry), 1);
  EXPECT_EQ(entry.host, "");
  EXPECT_EQ(Server(), std::string());
  EXPECT_EQ(Dword("ProxyEnable"), 0u);
  EXPECT_EQ(Dword("SyncMode"), 3u);

  ASSERT_NO_FATAL_FAILURE(SetServer("http=h:1"));
  ASSERT_NO_FATAL_FAILURE(SetDword("ProxyEnable", 5));
  ASSERT_NO_FATAL_FAILURE(SetDword("SyncMode", 2));
  EXPECT_EQ(m_check.GetBrowserProxy("http=", true, &entry), 0) << "SyncMode without bit 0 is not examined";
  EXPECT_EQ(m_check.LastProxyServer(), "http=h:1");
  EXPECT_EQ(m_check.LastProxyEnable(), 5u);
  EXPECT_EQ(m_check.LastSyncMode(), 2u);
}

}  // namespace
