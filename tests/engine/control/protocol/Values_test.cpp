// Settings by name: the seven sections' reads and writes, names the sections do not define,
// passwords, and a change of the proxy's address or port while the manager stays connected.
#include "engine/control/settings/EngineSettings.h"
#include "platform/registry/Registry.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"

namespace {

using protocoltest::kAbcHex;
using protocoltest::kQuietMs;
using protocoltest::ProtocolTest;
using protocoltest::RawManager;
using protocoltest::Text;

struct ReadCase {
  const char* request;
  const char* reply;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its request
// instead of as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) {
  *out << c.request;
}

class ValueReadTest : public ProtocolTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ValueReadTest, AReadIsAnsweredToTheAskerWithItsSectionsReplyCode) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto asker = LoggedIn();
  auto other = LoggedIn();
  asker->SendText(GetParam().request);
  // The proxy port is the case's own free one.
  std::string reply = GetParam().reply;
  // The table is built before the test has a port, so the case carries the six characters {port}
  // and the number is put in here. With port 8080 the expected reply would be "6 1 + Port 8080".
  if (const size_t at = reply.find("{port}"); at != std::string::npos)
    reply.replace(at, 6, std::to_string(m_proxyPort));
  EXPECT_EQ(asker->Read(1), std::vector<std::string>{Text(reply)});
  EXPECT_TRUE(other->ReadFor(kQuietMs).empty());
}

// Each section has its own pair of codes for a read and its reply: 34 and 6, 5 and 11, 7 and 12,
// 21 and 19, 17 and 21, 38 and 33, 40 and 35. The digit before the name asks for a number (1) or a
// text (0), and an empty text leaves the blank after the name in place.
INSTANTIATE_TEST_SUITE_P(
    Sections, ValueReadTest,
    ::testing::Values(
        ReadCase{"34 1Port", "6 1 + Port {port}"}, ReadCase{"34 0AcceptIP", "6 1 + AcceptIP "},
        // Value names compare without case; the reply repeats the name asked.
        ReadCase{"34 1port", "6 1 + port {port}"}, ReadCase{"5 1PrecacheDepth", "11 1 + PrecacheDepth 1"},
        ReadCase{"7 1ProxyPort", "12 1 + ProxyPort 80"}, ReadCase{"21 1DiskSize", "19 1 + DiskSize 50"},
        ReadCase{"17 1DialTries", "21 1 + DialTries 3"}, ReadCase{"38 1CheckIP", "33 1 + CheckIP 1"},
        // No categoriser in the test's folders: the basic list is not used (2), and without it
        // no resolved list is made (0).
        ReadCase{"38 1Running", "33 1 + Running 2"}, ReadCase{"38 1IPRunning", "33 1 + IPRunning 0"},
        ReadCase{"40 0UserID", "35 1 + UserID "}));

struct WriteCase {
  const char* write;
  const char* read;
  const char* reply;
};

void PrintTo(const WriteCase& c, std::ostream* out) {
  *out << c.write;
}

class ValueWriteTest : public ProtocolTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ValueWriteTest, AWriteHasNoAnswerAndTheNextReadReturnsTheNewValue) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto manager = LoggedIn();
  manager->SendText(GetParam().write);
  // The wait for silence comes before the read is sent, so a stray answer to the write cannot be
  // mistaken for the reply to the read.
  EXPECT_TRUE(manager->ReadFor(kQuietMs).empty()) << "a write was answered";
  manager->SendText(GetParam().read);
  EXPECT_EQ(manager->Read(1), std::vector<std::string>{Text(GetParam().reply)});
}

// After the name comes one digit for the kind, then the value up to the end of the message: "6
// MaxThreads 15" stores 5, and "0Call Jo" stores a text with a blank in it.
INSTANTIATE_TEST_SUITE_P(
    Sections, ValueWriteTest,
    ::testing::Values(WriteCase{"35 SysAdminLine1 0Call Jo", "34 0SysAdminLine1",
                                "6 1 + SysAdminLine1 Call Jo"},
                      WriteCase{"6 MaxThreads 15", "5 1MaxThreads", "11 1 + MaxThreads 5"},
                      WriteCase{"8 ProxyName 0up.example", "7 0ProxyName", "12 1 + ProxyName up.example"},
                      WriteCase{"22 Compare 13", "21 1Compare", "19 1 + Compare 3"},
                      WriteCase{"18 AutoDial 11", "17 1AutoDial", "21 1 + AutoDial 1"},
                      WriteCase{"39 CheckIP 10", "38 1CheckIP", "33 1 + CheckIP 0"},
                      WriteCase{"41 UserID 0bob", "40 0UserID", "35 1 + UserID bob"}));

TEST_F(ProtocolTest, WritesReachTheCopiesThatTheEngineUses) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto manager = LoggedIn();
  manager->SendText("6 MaxThreads 17");
  manager->SendText("8 ProxyName 0up.example");
  manager->SendText("35 AllowRemoteConfig 11");
  manager->SendText("34 1Port");  // answered after the writes before it
  ASSERT_EQ(manager->Read(1).size(), 1u);
  // Asked of the engine's settings object and not over the connection, so a write that reached
  // only the store would fail here. "17" is the kind 1 with the value 7.
  EXPECT_EQ(App().Settings().Get(EngineDword::kMaxThreads), 7);
  EXPECT_EQ(App().Settings().Get(EngineText::kProxyName), "up.example");
  EXPECT_EQ(App().Settings().Get(EngineDword::kAllowRemoteConfig), 1);
}

TEST_F(ProtocolTest, AReadOfANameTheSectionDoesNotDefineIsRefusedAndCreatesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto manager = LoggedIn();
  // The requests use a name that the section does not define, leave out the name or the kind, or
  // put a path or a blank into the name. They are met with silence, not with an error message.
  for (const char* request : {"34 1NoSuchValue", "34 0NoSuchValue", "34 1", "34 ", "34", "40 0LoginKeyText",
                              "38 1Port", "21 0..\\..\\Login\\Password", "7 1Proxy Port"}) {
    manager->SendText(request);
  }
  EXPECT_TRUE(manager->ReadFor(kQuietMs).empty());
  for (const char* section : {kSetupSection, kLoginSection, kSievemarkSection}) {
    std::vector<tz::RegValue> values;
    tz::Registry::EnumValues(tz::RegRoot::kUsers, std::string(kCorvantileBaseKey) + section, &values);
    for (const tz::RegValue& value : values) {
      const std::string& name = value.name;
      EXPECT_NE(name, "NoSuchValue") << section;
      EXPECT_NE(name, "LoginKeyText") << section;
      // `section` is a plain pointer, so one side is made a string to compare the characters. Port
      // is a proper name in the setup section and must be absent only from this one.
      if (section == std::string(kSievemarkSection)) {
        EXPECT_NE(name, "Port");
      }
    }
  }
  manager->SendText("34 1Port");
  EXPECT_EQ(manager->Read(1), std::vector<std::string>{Text("6 1 + Port " + std::to_string(m_proxyPort))});
}

TEST_F(ProtocolTest, StoredPasswordsAreNeverSentAndAnEmptyOneChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(SetLogin("admin", "abc"));
  const CSettingsStore& store = App().Settings().GetStore();
  // Stored before the engine starts, so that it is read at start-up. The check after the start
  // makes sure that there is a password that could be sent or lost.
  ASSERT_TRUE(
      store.SetSettingPassword(kDialSection, "Password", store.GetKeyText(kDialKeyText), "dial-secret"));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  ASSERT_EQ(App().Settings().Get(EngineText::kDialPassword), "dial-secret");
  auto manager = LoggedIn("admin", kAbcHex);
  manager->SendText("40 0Password");
  EXPECT_EQ(manager->Read(1), std::vector<std::string>{Text("35 1 + Password ")});
  manager->SendText("17 0Password");
  EXPECT_EQ(manager->Read(1), std::vector<std::string>{Text("21 1 + Password ")});
  // The 0 is the kind and nothing follows it, so both writes carry an empty text. A manager that
  // sends back the blank it was shown must not erase the password.
  manager->SendText("41 Password 0");
  manager->SendText("18 Password 0");
  EXPECT_TRUE(manager->ReadFor(kQuietMs).empty());
  EXPECT_EQ(App().Settings().Get(EngineText::kLoginPassword), "abc");
  EXPECT_EQ(App().Settings().Get(EngineText::kDialPassword), "dial-secret");
  // A password written as a manager writes it (enciphered) takes effect for the next login.
  manager->SendText(std::string("41 Password 0") + kAbcHex);
  manager->SendText("41 UserID 0root");
  manager->SendText("40 0UserID");
  ASSERT_EQ(manager->Read(1).size(), 1u);
  // This login needs both writes: the new user name, and the enciphered password turned back into
  // the one it stands for. The read before it has been answered, so both are in force when this
  // connection opens.
  RawManager next(m_port);
  EXPECT_EQ(next.Login("root", kAbcHex), Text(LoginReply(1)));
}

// Stands in for the proxy part's listening sockets, which are not built in yet.
class RecordingProxyPart : public CProxyPart {
 public:
  struct Call {
    std::string acceptIp;
    int32_t port;
    bool operator==(const Call&) const = default;
  };
  explicit RecordingProxyPart(std::vector<Call>& calls) : m_calls(calls) {}
  void ReplaceProxyListeningSockets(const std::string& acceptIp, int32_t port) override {
    m_calls.push_back({acceptIp, port});
  }

 private:
  std::vector<Call>& m_calls;
};

TEST_F(ProtocolTest, AChangedPortOrAddressReplacesTheListeningSocketsAndTheAskerStaysConnected) {
  std::vector<RecordingProxyPart::Call> calls;
  TestEngine::ProxyParts() = [&calls](CTzEngineApp&) { return std::make_unique<RecordingProxyPart>(calls); };
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  m_port = App().Managers().Port();
  calls.clear();  // start-up reads the values for the first time
  auto manager = LoggedIn();
  auto other = LoggedIn();

  manager->SendText("35 Port 11181");
  manager->SendText("34 1Port");
  EXPECT_EQ(manager->Read(1), std::vector<std::string>{Text("6 1 + Port 1181")});
  // "11181" is the kind 1 with the value 1181. The read after the write makes sure that the write
  // is done before `calls` is looked at. The address is empty, as none has been set yet.
  EXPECT_EQ(calls, (std::vector<RecordingProxyPart::Call>{{"", 1181}}));
  manager->SendText("35 AcceptIP 0127.0.0.1");
  manager->SendText("34 0AcceptIP");
  EXPECT_EQ(manager->Read(1), std::vector<std::string>{Text("6 1 + AcceptIP 127.0.0.1")});
  EXPECT_EQ(calls.size(), 2u);
  // A changed address passes on the port set before, 1181, since one call replaces the sockets
  // with both values.
  EXPECT_EQ(calls.back(), (RecordingProxyPart::Call{"127.0.0.1", 1181}));
  // The same port again replaces nothing.
  manager->SendText("35 Port 11181");
  manager->SendText("34 1Port");
  EXPECT_EQ(manager->Read(1), std::vector<std::string>{Text("6 1 + Port 1181")});
  EXPECT_EQ(calls.size(), 2u);

  EXPECT_FALSE(manager->Ended());
  EXPECT_FALSE(other->Ended());
  EXPECT_EQ(App().Managers().Port(), m_port) << "the configuration server moved";

  // This proxy part has no lists: their requests answer nothing.
  for (const char* request : {"28", "48", "55", "59", "61", "65", "67"}) manager->SendText(request);
  EXPECT_TRUE(manager->ReadFor(kQuietMs).empty());
  EXPECT_TRUE(other->ReadFor(0).empty());
}

}  // namespace
