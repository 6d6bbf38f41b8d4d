// Connection sharing in the link engine, with a fake sharing plug-in loaded by absolute path
// and monitors on real sockets.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LNM/core/IcsApi.h"
#include "LNM/core/LnmEngineApp.h"
#include "LNM/shared/DunPerf.h"
#include "LNM/shared/IcsConf.h"
#include "LNM/shared/IpRange.h"
#include "common/records/ObjectMessage.h"
#include "platform/mib2/Mib2.h"
#include "platform/registry/Registry.h"
#include "tests/LNM/core/MonitorPeer.h"
#include "tests/common/dialer/DialerTestSupport.h"
#include "tests/platform/mib2/Mib2Fixture.h"
#include "tests/support/FreePort.h"
#include "tests/support/LinkEngine.h"

namespace {

using lnm_test::Monitor;
using lnm_test::PumpFor;
using lnm_test::PumpUntil;
using namespace std::chrono_literals;

constexpr char kSetupKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\Setup";
// Given as the plug-in's answer, this makes the engine store the switches and call IcsEnable or
// IcsDisable itself; an answer of 0 leaves the switching to the plug-in.
constexpr uint32_t kEngineSwitches = 0x80000002;

CLnmEngineApp& App() {
  return testsupport::LinkEngine();
}

std::string Sharing(const char* name) {
  std::string value;
  if (!tz::Registry::GetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, name, &value))
    return "<none>";
  return value;
}

void SetSharing(const char* name, const std::string& value) {
  tz::Registry::SetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, name, value);
}

// The fake plug-in's own controls, reached through the test's handle of the same library.
struct FakeIcs {
  explicit FakeIcs(const char* path) : path(path) {
    // Loading a path that is already loaded gives the same library instance, so what is set here
    // is what the engine's calls meet, and its calls are recorded where callAt finds them. The
    // handle is kept open, which keeps that state alive across an unload by the engine.
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    reset = reinterpret_cast<void (*)()>(dlsym(handle, "FakeIcsReset"));
    setResults = reinterpret_cast<void (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>(
        dlsym(handle, "FakeIcsSetResults"));
    setConfiguration = reinterpret_cast<void (*)(const void*)>(dlsym(handle, "FakeIcsSetConfiguration"));
    setStatistics = reinterpret_cast<void (*)(const void*)>(dlsym(handle, "FakeIcsSetStatistics"));
    callCount = reinterpret_cast<int (*)()>(dlsym(handle, "FakeIcsCallCount"));
    callAt =
        reinterpret_cast<const char* (*)(int, uint32_t*, const uint8_t**)>(dlsym(handle, "FakeIcsCallAt"));
  }
  // A failed dlopen or a name not found leaves a null pointer behind instead of stopping the
  // constructor; SetUp asks here before anything is called through the pointers.
  bool Ready() const {
    return handle && reset && setResults && setConfiguration && setStatistics && callCount && callAt;
  }

  struct Call {
    std::string name;
    uint32_t argument = 0;
    CIcsConf::Block block{};
  };
  std::vector<Call> Calls() const {
    std::vector<Call> calls;
    for (int i = 0; i < callCount(); ++i) {
      Call call;
      const uint8_t* block = nullptr;
      call.name = callAt(i, &call.argument, &block);
      // A whole block is copied for each recorded call, also for those like IcsEnable, so callAt
      // has to set the pointer every time. The copy keeps a Call valid after a later reset.
      std::memcpy(call.block.data(), block, call.block.size());
      calls.push_back(call);
    }
    return calls;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Call& call : Calls()) names.push_back(call.name);
    return names;
  }

  const char* path;
  void* handle = nullptr;
  void (*reset)() = nullptr;
  // The tests use the answers by position: the first is for reading the configuration, the second
  // for setting it, the third for IcsEnable and the fifth for the statistics.
  void (*setResults)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
  void (*setConfiguration)(const void*) = nullptr;
  void (*setStatistics)(const void*) = nullptr;
  int (*callCount)() = nullptr;
  const char* (*callAt)(int, uint32_t*, const uint8_t**) = nullptr;
};

// Loaded at first use and then shared by all tests in the process, so recorded calls and set
// answers would carry over if SetUp did not reset them.
FakeIcs& Whole() {
  static FakeIcs fake(TZ_FAKE_ICS);
  return fake;
}
FakeIcs& LackingOne() {
  static FakeIcs fake(TZ_FAKE_ICS_LACKING);
  return fake;
}

// Words 0 and 1 are the sharing switch and the tray icon switch; the other words, the free text
// and both adapter lists stay as CIcsConf makes them.
CIcsConf Conf(uint32_t enabled, uint32_t showIcon, std::string internet, std::string home) {
  CIcsConf conf;
  conf.m_words[0] = enabled;
  conf.m_words[1] = showIcon;
  conf.m_internetAdapter = std::move(internet);
  conf.m_homeAdapter = std::move(home);
  return conf;
}

// Runs the link engine against made-up interfaces and a fake plug-in. SetUp prepares the parts the
// engine will be built from, the test stores its registry values and calls Start, and then talks
// to the engine through m_monitor. The Ask methods and RoundTrip turn the message stream into
// question and answer.
class IcsEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Whole().Ready());
    ASSERT_TRUE(LackingOne().Ready());
    Whole().reset();
    LackingOne().reset();
    // Loopback never counts; a point-to-point link is kept off the home list.
    m_mib.SetInterfaces({{"lo", 1, -1, "", 1, 1, 0x9},
                         {"eth0", 2, 1000, "", 5, 6, 0x1003},
                         {"eth1", 3, 1000, "", 7, 8, 0x1003},
                         {"ppp0", 4, -1, "", 9, 10, 0x1091}});
    m_mib.SetRoutes({});
    const std::string root = m_mib.Root();
    // The factory is called after SetUp has returned, so it holds its own copy of the root path.
    // Its address source gives an empty list, which keeps the real machine's addresses out of the
    // test.
    testsupport::LinkEngineParts::Mib2() = [root] {
      return std::make_unique<tz::Mib2>(root, [] { return std::vector<tz::Mib2InterfaceAddress>(); });
    };
  }
  // Port, address and plug-in candidates must be in place before Initialize, as the monitor
  // connects to exactly that port on loopback. Sharing values a test wants the engine to find at
  // its start have to be stored before this call.
  void Start(std::vector<std::string> candidates) {
    m_port = static_cast<unsigned>(testsupport::FreeLoopbackPort());
    tz::Registry::SetDword(tz::RegRoot::kUsers, kSetupKey, "Port", m_port);
    tz::Registry::SetString(tz::RegRoot::kUsers, kSetupKey, "IpAddr", "127.0.0.1");
    testsupport::LinkEngineParts::IcsCandidates() = std::move(candidates);
    App().Initialize();
    m_monitor = std::make_unique<Monitor>(m_port);
    ASSERT_TRUE(m_monitor->Connected());
  }
  // The monitor goes before the engine it is connected to, and the replaced parts are cleared
  // last, so the next test starts without this one's candidates and interfaces. ShutDown may run a
  // second time here, after a test that has shut the engine down itself.
  void TearDown() override {
    m_monitor.reset();
    App().ShutDown();
    testsupport::LinkEngineParts::IcsCandidates().clear();
    testsupport::LinkEngineParts::Mib2() = nullptr;
  }
  // Earlier replies stay in the monitor's list, so a new one is recognised by the count growing
  // and is taken from the end. Gives nothing when no reply came within 5 seconds or when it cannot
  // be read as a CIcsConf.
  std::optional<CIcsConf> AskConfiguration(Monitor& monitor) {
    const size_t before = monitor.Codes("2012").size();
    monitor.SendText("1008");
    monitor.Until([&](const std::vector<std::string>&) { return monitor.Codes("2012").size() > before; }, 5s);
    const std::vector<std::string> replies = monitor.Codes("2012");
    if (replies.size() <= before) return std::nullopt;
    std::unique_ptr<CIcsConf> conf = CObjectMessage::Receive<CIcsConf>(replies.back());
    if (!conf) return std::nullopt;
    return *conf;
  }
  // Works like AskConfiguration, with request 1004 and reply 2005, always on the fixture's own
  // monitor.
  std::optional<CDunPerf> AskStatistics() {
    const size_t before = m_monitor->Codes("2005").size();
    m_monitor->SendText("1004");
    m_monitor->Until(
        [&](const std::vector<std::string>&) { return m_monitor->Codes("2005").size() > before; });
    const std::vector<std::string> replies = m_monitor->Codes("2005");
    if (replies.size() <= before) return std::nullopt;
    std::unique_ptr<CDunPerf> record = CObjectMessage::Receive<CDunPerf>(replies.back());
    if (!record) return std::nullopt;
    return *record;
  }
  // A request that every engine answers: the requests before it have been handled.
  bool RoundTrip() {
    const size_t before = m_monitor->Codes("2001").size();
    // Applying a configuration sends no reply of its own that the tests could wait for. This
    // request follows it on the same connection, so its answer marks the point where registry
    // values and plug-in calls can be checked.
    m_monitor->SendText("1001");
    m_monitor->Until(
        [&](const std::vector<std::string>&) { return m_monitor->Codes("2001").size() > before; }, 5s);
    return m_monitor->Codes("2001").size() > before;
  }

  dialer_test::ScriptDirs m_dirs;
  Mib2Fixture m_mib;
  std::unique_ptr<Monitor> m_monitor;
  unsigned m_port = 0;
};

TEST_F(IcsEngineTest, WithoutAPluginTheRegistryStillCarriesTheChoices) {
  SetSharing("ExternalAdapter", "eth1");
  SetSharing("InternalAdapter", "eth0");
  Start({"/nonexistent/libicsapi32.so", "libicsapi32.so", "./libicsapi32.so"});
  // The last number tells whether a plug-in is bound: 0 here, where none of the three candidates
  // gives one, and 1 in the tests that start with the whole fake.
  EXPECT_TRUE(m_monitor->Has("2011 1 + 0"));
  std::optional<CIcsConf> conf = AskConfiguration(*m_monitor);
  ASSERT_TRUE(conf);
  EXPECT_EQ(conf->m_words[0], 0u);
  EXPECT_EQ(conf->m_words[1], 0u);
  EXPECT_EQ(conf->m_internetAdapter, "eth1");
  EXPECT_EQ(conf->m_homeAdapter, "eth0");
  EXPECT_EQ(conf->m_internetAdapters, (std::vector<std::string>{"eth0", "eth1", "ppp0"}));
  EXPECT_EQ(conf->m_homeAdapters, (std::vector<std::string>{"eth0", "eth1"}));

  // An adapter that matches nothing gives empty key names; ShowTrayIcon is written too.
  m_monitor->Send(CObjectMessage::Build(2012, Conf(1, 0, "ppp0", "wlan9")));
  ASSERT_TRUE(RoundTrip());
  EXPECT_EQ(Sharing("ShowTrayIcon"), "1");
  EXPECT_EQ(Sharing("ExternalAdapter"), "ppp0");
  EXPECT_EQ(Sharing("ExternalAdapterReg"), "ppp0");
  EXPECT_EQ(Sharing("InternalAdapter"), "");
  EXPECT_EQ(Sharing("InternalAdapterReg"), "");
  // Without a plug-in nothing is switched.
  EXPECT_EQ(Sharing("Enabled"), "<none>");
  std::optional<CDunPerf> stats = AskStatistics();
  ASSERT_TRUE(stats);
  // With no plug-in to ask, the statistics still come, with all six counters at zero.
  EXPECT_EQ(stats->m_icsStats.m_counters, (std::array<uint32_t, 6>{}));
}

TEST_F(IcsEngineTest, APluginLackingOneNameIsNeitherBoundNorCalled) {
  Start({LackingOne().path, Whole().path});
  EXPECT_TRUE(m_monitor->Has("2011 1 + 0"));
  ASSERT_TRUE(AskConfiguration(*m_monitor));
  m_monitor->Send(CObjectMessage::Build(2012, Conf(1, 1, "eth0", "eth1")));
  // The statistics reply also shows that the configuration sent just before has been handled, so
  // the two call counts below cover reading, applying and statistics.
  ASSERT_TRUE(AskStatistics());
  EXPECT_EQ(LackingOne().callCount(), 0);
  // The first candidate that loads is the one: the whole fake behind it is never tried.
  EXPECT_EQ(Whole().callCount(), 0);
}

TEST_F(IcsEngineTest, TheEngineSwitchesWhenThePluginLeavesItToTheEngine) {
  Start({Whole().path});
  EXPECT_TRUE(m_monitor->Has("2011 1 + 1"));
  // The first two answers hand reading and setting over to the engine; IcsEnable itself succeeds
  // with 0.
  Whole().setResults(kEngineSwitches, kEngineSwitches, 0, 0, 0);
  m_monitor->Send(CObjectMessage::Build(2012, Conf(1, 0, "eth0", "eth1")));
  ASSERT_TRUE(RoundTrip());
  ASSERT_EQ(Whole().Names(), (std::vector<std::string>{"IcsSetConfiguration", "IcsEnable"}));
  EXPECT_EQ(Whole().Calls()[1].argument, 0u);
  EXPECT_EQ(Sharing("Enabled"), "1");
  EXPECT_EQ(Sharing("ShowTrayIcon"), "0");
  EXPECT_EQ(Sharing("ExternalAdapter"), "eth0");
  EXPECT_EQ(Sharing("InternalAdapterReg"), "eth1");

  // The plug-in's own words are replaced by the engine's copies.
  CIcsConf::Block own{};
  // 7 differs from the stored 1 and 0, so each word of the reply shows its source: 1 and 0 come
  // from the registry, 7 from the plug-in. The block's adapter texts are empty, so eth0 and eth1
  // in the reply can only be the stored names.
  CIcsConf::PutBlockWord(own, 0, 7);
  CIcsConf::PutBlockWord(own, 1, 7);
  Whole().setConfiguration(own.data());
  std::optional<CIcsConf> conf = AskConfiguration(*m_monitor);
  ASSERT_TRUE(conf);
  EXPECT_EQ(conf->m_words[0], 1u);
  EXPECT_EQ(conf->m_words[1], 0u);
  EXPECT_EQ(conf->m_internetAdapter, "eth0");
  EXPECT_EQ(conf->m_homeAdapter, "eth1");
  // Any other answer keeps the plug-in's words.
  Whole().setResults(0, kEngineSwitches, 0, 0, 0);
  conf = AskConfiguration(*m_monitor);
  ASSERT_TRUE(conf);
  EXPECT_EQ(conf->m_words[0], 7u);

  // Clears the recorded calls and puts the answers back to success, so setResults has to come
  // after it and the names below belong to the next request alone.
  Whole().reset();
  Whole().setResults(kEngineSwitches, kEngineSwitches, 0, 0, 0);
  m_monitor->Send(CObjectMessage::Build(2012, Conf(0, 1, "eth1", "eth0")));
  ASSERT_TRUE(RoundTrip());
  EXPECT_EQ(Whole().Names(), (std::vector<std::string>{"IcsSetConfiguration", "IcsDisable"}));
  EXPECT_EQ(Sharing("Enabled"), "0");
  // A plain success from the plug-in leaves switching to it.
  Whole().reset();
  m_monitor->Send(CObjectMessage::Build(2012, Conf(1, 1, "eth1", "eth0")));
  ASSERT_TRUE(RoundTrip());
  EXPECT_EQ(Whole().Names(), (std::vector<std::string>{"IcsSetConfiguration"}));
}

TEST_F(IcsEngineTest, OnlyTheSwitchesAndTheAdapterTextsReachThePlugin) {
  Start({Whole().path});
  CIcsConf conf = Conf(1, 1, "eth0", "eth1");
  // Fills the words after the two switches with a pattern that cannot be mistaken for the zeros
  // expected in the block.
  for (size_t i = 2; i < CIcsConf::kWordCount; ++i) conf.m_words[i] = 0xA5A5A5A5;
  conf.m_text = "carried but never passed on";
  conf.m_internetAdapters = {"x"};
  m_monitor->Send(CObjectMessage::Build(2012, conf));
  ASSERT_TRUE(RoundTrip());
  const std::vector<FakeIcs::Call> calls = Whole().Calls();
  // The plug-in answers with plain success, so no IcsEnable follows the one call.
  ASSERT_EQ(calls.size(), 1u);
  const CIcsConf::Block& block = calls[0].block;
  EXPECT_EQ(CIcsConf::BlockWord(block, 0), 1u);
  EXPECT_EQ(CIcsConf::BlockWord(block, 1), 1u);
  // The two switches take bytes 0 to 7. From byte 8 up to the Internet adapter's text, a word
  // passed on by mistake would show as 0xA5.
  for (size_t offset = 8; offset < CIcsConf::kInternetOffset; ++offset) ASSERT_EQ(block[offset], 0) << offset;
  EXPECT_EQ(CIcsConf::BlockText(block, CIcsConf::kInternetOffset), "eth0");
  EXPECT_EQ(CIcsConf::BlockText(block, CIcsConf::kHomeOffset), "eth1");
}

TEST_F(IcsEngineTest, ThePluginsCountersTravelInTheNextStatisticsUnlessItFails) {
  Start({Whole().path});
  std::array<uint8_t, CIcsStats::kBlockBytes> block{};
  for (uint32_t i = 0; i < 6; ++i) {
    // The four bytes of each value differ, and so do the six values (the second is 0x02040608), so
    // a wrong byte order or a swapped counter would show.
    const uint32_t value = 0x01020304u * (i + 1);
    std::memcpy(block.data() + i * 4, &value, 4);
  }
  // The six counters take 24 bytes and the text follows them. The 11 bytes copied are the letters
  // alone; the zero that ends the text comes from the cleared block.
  std::memcpy(block.data() + 24, "eth0 shared", 11);
  Whole().setStatistics(block.data());
  std::optional<CDunPerf> stats = AskStatistics();
  ASSERT_TRUE(stats);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(stats->m_icsStats.m_counters[i], 0x01020304u * (i + 1));
  EXPECT_EQ(stats->m_icsStats.m_text, "eth0 shared");
  // The fifth answer makes the statistics call fail. The next reply must then carry zeros and an
  // empty text, not the values read a moment ago.
  Whole().setResults(0, 0, 0, 0, 5);
  stats = AskStatistics();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->m_icsStats.m_counters, (std::array<uint32_t, 6>{}));
  EXPECT_EQ(stats->m_icsStats.m_text, "");
}

TEST_F(IcsEngineTest, AnOversizedConfigurationIsIgnoredAndTheConnectionStays) {
  Start({Whole().path});
  const CIcsConf plain = Conf(1, 1, "", "");
  // The size difference is the length of the message's head, and 8 + 4 + 40 + 3 = 55 leads from
  // there to the count. The count is stored low byte first, so 0x80 in its fourth byte turns 0
  // into 0x80000000, about two thousand million texts in a message that holds none.
  std::string huge = CObjectMessage::Build(2012, plain);
  // Base 8, version 4, ten words 40, three empty texts 3: the first list's count.
  const size_t count = huge.size() - plain.ToBytes().size() + 55;
  huge[count + 3] = '\x80';
  CIcsConf longText = Conf(1, 1, std::string(300, 'e'), "eth1");
  CIcsConf manyTexts = Conf(1, 1, "eth0", "eth1");
  manyTexts.m_homeAdapters.assign(257, "eth1");
  CIcsConf longListText = Conf(1, 1, "eth0", "eth1");
  longListText.m_internetAdapters = {std::string(256, 'a')};
  // Each message goes past one bound only: the list count, the length of an adapter text, the
  // number of texts in a list (257) and the length of a text in a list (256).
  for (const std::string& message :
       {huge, CObjectMessage::Build(2012, longText), CObjectMessage::Build(2012, manyTexts),
        CObjectMessage::Build(2012, longListText)}) {
    m_monitor->Send(message);
    // The answer proves two things: the connection is still open, and the bad message has been
    // dealt with, so the checks after the loop do not come too early.
    ASSERT_TRUE(RoundTrip()) << "the connection did not stay";
  }
  // The whole fake is bound here, so an accepted message would have left a call to
  // IcsSetConfiguration.
  EXPECT_EQ(Whole().callCount(), 0);
  EXPECT_EQ(Sharing("ExternalAdapter"), "<none>");
}

TEST_F(IcsEngineTest, ARemoteMonitorReadsAndAppliesSharingOnlyWithTheRight) {
  Start({Whole().path});
  m_monitor->Send(CObjectMessage::Build(45, CIpRange("127.0.0.2", "127.0.0.9")));
  ASSERT_TRUE(RoundTrip());
  Monitor remote(m_port, "127.0.0.2");
  ASSERT_TRUE(remote.Connected());
  // The last number is the remote monitor's right to configure sharing: 0 at first, and 1 once the
  // local monitor has granted it below.
  ASSERT_TRUE(remote.Has("2003 1 + 0"));
  remote.SendText("1008");
  remote.Send(CObjectMessage::Build(2012, Conf(1, 1, "eth0", "eth1")));
  // Silence cannot be waited for, so the test pumps for a fixed half second, time enough for a
  // request let through by mistake to show a reply or a call.
  PumpFor(500ms);
  EXPECT_TRUE(remote.Codes("2012").empty());
  EXPECT_EQ(Whole().callCount(), 0);
  m_monitor->SendText("35 AllowConfigICS 11");
  ASSERT_TRUE(remote.Has("2003 1 + 1"));
  EXPECT_TRUE(AskConfiguration(remote));
  remote.Send(CObjectMessage::Build(2012, Conf(1, 1, "eth0", "eth1")));
  // Two calls are expected, one for the question and one for the setting sent after the right was
  // given. A request from before the grant that had only been held back would add to them.
  EXPECT_TRUE(PumpUntil([] { return Whole().Names().size() == 2; }, 5s));
  EXPECT_EQ(Whole().Names(), (std::vector<std::string>{"IcsGetConfiguration", "IcsSetConfiguration"}));
}

// Sharing stored as on comes back as the engine starts, over the stored adapters, which stay
// stored as they are; when it cannot, the configuration says it is off and every monitor that
// may see it hears why, one that comes later too.
TEST_F(IcsEngineTest, SharingStoredAsOnIsSwitchedOnAtStartOrTheMonitorsHearWhyNot) {
  // One start of the engine with sharing stored as on: what the plug-in does and which adapter is
  // stored, then the sharing word and the box the monitors must get.
  struct Case {
    bool plugin;
    uint32_t enableResult;
    const char* external;
    uint32_t shared;
    const char* why;  // the end of the box's text; none: no box
  };
  const Case cases[] = {
      {true, 0, "eth0", 1, nullptr},
      {true, 0x80070005, "eth0", 0, "needs the administrator's rights. Start the LNM Engine as root."},
      {true, 0x80070490, "wlan9", 0,
       "the adapter chosen for the connection to the Internet, wlan9, is not on this computer now."},
      {false, 0, "eth0", 0, "the sharing plug-in libicsapi32.so is missing beside the LNM Engine."},
  };
  const std::string prefix =
      "58 48 + Internet Connection Sharing is set to be on, but this computer does not share its "
      "connection: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why ? c.why : "shared");
    // Both fakes of the world outlast an engine start, so each case clears the calls of the one
    // before and then sets its answers and stored values, all before Start.
    Whole().reset();
    Whole().setResults(kEngineSwitches, kEngineSwitches, c.enableResult, 0, 0);
    SetSharing("Enabled", "1");
    SetSharing("ExternalAdapter", c.external);
    SetSharing("InternalAdapter", "eth1");
    Start({c.plugin ? Whole().path : "/nonexistent/libicsapi32.so"});
    if (c.plugin) {
      // No monitor has sent a configuration yet: these two calls come from the engine's own start.
      ASSERT_EQ(Whole().Names(), (std::vector<std::string>{"IcsSetConfiguration", "IcsEnable"}));
      const CIcsConf::Block block = Whole().Calls()[0].block;
      EXPECT_EQ(CIcsConf::BlockWord(block, 0), 1u);
      // wlan9 is not among the interfaces set up, so the plug-in gets an empty text for it, while
      // the stored name stays and is named in the box.
      EXPECT_EQ(CIcsConf::BlockText(block, CIcsConf::kInternetOffset),
                c.external == std::string("eth0") ? "eth0" : "");
      EXPECT_EQ(CIcsConf::BlockText(block, CIcsConf::kHomeOffset), "eth1");
    }
    std::optional<CIcsConf> conf = AskConfiguration(*m_monitor);
    ASSERT_TRUE(conf);
    EXPECT_EQ(conf->m_words[0], c.shared);
    Monitor later(m_port);
    ASSERT_TRUE(later.Connected());
    // Waiting for this reply gives a box sent to the late monitor on connecting time to arrive, so
    // that the count below is reliable for it too.
    ASSERT_TRUE(AskConfiguration(later));
    for (Monitor* monitor : {m_monitor.get(), &later}) {
      const std::vector<std::string> boxes = monitor->Codes("58");
      if (c.why == nullptr) {
        EXPECT_TRUE(boxes.empty());
      } else {
        // Exactly one: asking for the configuration must not bring the box a second time.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind(prefix, 0), 0u) << boxes[0];
        // The zero is part of what is searched for, so the reason has to stand at the very end of
        // the box's text.
        EXPECT_NE(boxes[0].find(std::string(c.why) + '\0'), std::string::npos) << boxes[0];
      }
    }
    // What is stored is what was asked for: it is tried again at the next start.
    EXPECT_EQ(Sharing("Enabled"), "1");
    EXPECT_EQ(Sharing("ExternalAdapter"), c.external);
    EXPECT_EQ(Sharing("InternalAdapter"), "eth1");
    // Each case needs a fresh engine start, so monitor and engine are closed inside the loop, in
    // the same order as in TearDown.
    m_monitor.reset();
    ASSERT_EQ(App().ShutDown(), 1);
  }
}

}  // namespace
