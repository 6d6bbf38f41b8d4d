// The started engine's category check: category lists written into the machine folder, the
// built categoriser library, browsers on loopback and a manager reading what the engine
// knows of its lists (request 38).
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/control/lists/SiteList.h"
#include "engine/proxy/connection/ProxyErrorPages.h"
#include "platform/core/Clock.h"
#include "tests/engine/control/protocol/OriginServer.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"
#include "urlgrade/tools/ListWriter.h"

namespace {

using namespace protocoltest;

constexpr int64_t kDay = 86400;

// Paths of the origin, and the categories that the basic list gives them.
const char kListText[] =
    "127.0.0.1/CAT2 2\n"
    "127.0.0.1/CAT3 3\n"
    "127.0.0.1/CAT4 4\n"
    "127.0.0.1/APPROVED 3\n"
    "127.0.0.1/RESOLVED 2\n";
// The resolved list alone bans this one (category 5).
const char kResolvedText[] = "127.0.0.1/RESOLVED 5\n";

std::string StatusLine(const std::string& page) {
  const size_t end = page.find("\r\n");
  return end == std::string::npos ? page : page.substr(0, end);
}

class ProxySievemarkTest : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    tz::SetMessageBoxHandler([this](const std::string& text, const std::string&, unsigned type) {
      std::lock_guard<std::mutex> lock(m_boxLock);
      m_boxes.push_back(text);
      m_boxTypes.push_back(type);
      return 1;
    });
    ASSERT_TRUE(m_origin.Ok());
  }

  std::string Machine() const { return m_dir + "/machine"; }

  // A list dated `daysBack` days ago, written by the list writer; the file's own time is
  // that day too.
  void WriteList(const std::string& folder, const char* name, const std::string& text, int64_t daysBack) {
    std::filesystem::create_directories(folder);
    urlgrade::ListWriter writer;
    std::string error;
    const int64_t date = tz::WallTime() - daysBack * kDay;
    ASSERT_TRUE(writer.AddText(text + "date " + std::to_string(date) + "\n", &error)) << error;
    ASSERT_TRUE(writer.WriteFile(folder + "/" + name, true, &error)) << error;
    std::filesystem::last_write_time(folder + "/" + name, std::filesystem::file_time_type::clock::now() -
                                                              std::chrono::seconds(daysBack * kDay + 5));
  }
  void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good());
  }

  // Starts the engine with these categoriser libraries and waits for the lists' load.
  void StartWithLibraries(std::vector<std::string> libraries = {TZ_URLGRADE_LIBRARY}) {
    ASSERT_NO_FATAL_FAILURE(StartWithProxyPart(std::move(libraries)));
    ASSERT_TRUE(WaitForLoad());
    m_manager = LoggedIn();
  }
  static bool WaitForLoad() {
    // The loader's statuses and boxes are posted: they are in once it is idle and pumped.
    const bool idle = PumpEngine([] { return !App().SievemarkLists().IsLoaderBusy(); }, 30000);
    PumpEngine([] { return false; }, 50);
    return idle;
  }

  std::string Fetch(const std::string& path) {
    return StatusLine(FetchThroughProxy(m_proxyPort, ProxyGet(Origin(), path)));
  }
  std::string Origin() const { return "127.0.0.1:" + std::to_string(m_origin.Port()); }

  // Request 38 for a number, as a manager reads it.
  std::string Read38(const std::string& name) {
    m_manager->SendText("38 1" + name);
    const std::vector<std::string> reply = m_manager->Read(1);
    const std::string prefix = "33 1 + " + name + " ";
    if (reply.size() != 1 || reply[0].rfind(prefix, 0) != 0) return "no reply";
    return reply[0].substr(prefix.size(), reply[0].size() - prefix.size() - 1);
  }
  // A write (39) followed by a read, so that it has been applied when this returns.
  void Set39(const std::string& name, uint32_t value) {
    m_manager->SendText("39 " + name + " 1" + std::to_string(value));
    ASSERT_EQ(Read38(name), std::to_string(static_cast<int32_t>(value)));
  }

  size_t BoxesWith(const std::string& start) {
    std::lock_guard<std::mutex> lock(m_boxLock);
    size_t n = 0;
    for (const std::string& box : m_boxes) n += box.rfind(start, 0) == 0 ? 1 : 0;
    return n;
  }
  size_t BoxCount() {
    std::lock_guard<std::mutex> lock(m_boxLock);
    return m_boxes.size();
  }

  static bool IsMapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    return all.find(std::filesystem::canonical(path).string()) != std::string::npos;
  }

  LoopbackOrigin m_origin{"<html>origin page</html>"};
  std::unique_ptr<RawManager> m_manager;
  std::mutex m_boxLock;
  std::vector<std::string> m_boxes;
  std::vector<unsigned> m_boxTypes;
};

const char kExpiredStart[] = "WARNING:  Your Sievemark control list has expired.";
const char kOldStart[] =
    "WARNING:  Your Sievemark control lists are old\nand nearing expiration.  You should download "
    "the\nnewest "
    "Sievemark control lists from:";

TEST_F(ProxySievemarkTest, BannedCategoriesDecideWhatPasses) {
  ASSERT_NO_FATAL_FAILURE(WriteList(Machine(), "ugcontrol", kListText, 1));
  ASSERT_NO_FATAL_FAILURE(WriteList(Machine(), "ugcntldr", kResolvedText, 1));
  ASSERT_NO_FATAL_FAILURE(StartWithLibraries());
  EXPECT_EQ(Read38("Running"), "1");
  EXPECT_EQ(Read38("IPRunning"), "1");
  EXPECT_TRUE(App().SievemarkLists().AreSievemarkListsLoaded());
  EXPECT_EQ(Window().StatusText(), "Sievemark is in use");
  EXPECT_EQ(BoxCount(), 0u);
  struct stat info {};
  ASSERT_EQ(::stat((Machine() + "/ugcontrol").c_str(), &info), 0);
  EXPECT_EQ(Read38("VQFileTime"), std::to_string(info.st_mtim.tv_sec));
  ASSERT_EQ(::stat((Machine() + "/ugcntldr").c_str(), &info), 0);
  EXPECT_EQ(Read38("VQIPFileTime"), std::to_string(info.st_mtim.tv_sec));
  EXPECT_EQ(Read38("VQPRO"), "0");

  // An approved exception pattern (approved and exception-URL set).
  const std::string approved = U32(1) + U32(0) + U32(7) + Str("approved") + Str("") +
                               Str("http://127.0.0.1:*/approved/*") + U32(1) + U32(0) + U32(0) + U32(1) +
                               U32(1) + U32(0) + U32(0);
  m_manager->SendPayload(ObjectMessage(25, 0, '+', "CSite", approved));
  ASSERT_EQ(m_manager->Read(1).size(), 1u);

  const std::string ok = "HTTP/1.0 200 OK";
  const std::string refused = "HTTP/1.0 403 Forbidden";
  struct Row {
    uint32_t banned;
    uint32_t enabled;
    uint32_t checkIp;
    const char* path;
    const std::string& expected;
  };
  const Row rows[] = {
      // Bit 0 alone: what has no category is refused, what has one passes.
      {1, 1, 0, "/none/page.html", refused},
      {1, 1, 0, "/cat3/page.html", ok},
      // With CheckIP the resolved list answers too, and it knows nothing of that page.
      {1, 1, 1, "/cat3/page.html", refused},
      {1, 1, 1, "/resolved/page.html", ok},
      // Bit 3: category 3 only.
      {8, 1, 1, "/cat3/page.html", refused},
      {8, 1, 1, "/cat2/page.html", ok},
      {8, 1, 1, "/cat4/page.html", ok},
      {8, 1, 1, "/none/page.html", ok},
      // Approved patterns pass whatever their categories.
      {8, 1, 1, "/approved/page.html", ok},
      {0xFFFFFFFF, 1, 1, "/approved/page.html", ok},
      // The check switched off passes everything.
      {8, 0, 1, "/cat3/page.html", ok},
      {0xFFFFFFFF, 0, 1, "/none/page.html", ok},
      // Only the resolved list bans category 5 here: it counts while CheckIP is on.
      {1u << 5, 1, 1, "/resolved/page.html", refused},
      {1u << 5, 1, 0, "/resolved/page.html", ok},
      {0, 1, 1, "/cat3/page.html", ok},
  };
  for (const Row& row : rows) {
    ASSERT_NO_FATAL_FAILURE(Set39("BannedCategories", row.banned));
    ASSERT_NO_FATAL_FAILURE(Set39("EnableSievemark", row.enabled));
    ASSERT_NO_FATAL_FAILURE(Set39("CheckIP", row.checkIp));
    EXPECT_EQ(Fetch(row.path), row.expected)
        << row.path << " banned " << row.banned << " enabled " << row.enabled << " CheckIP " << row.checkIp;
  }
  // The refusal is the banned-site page.
  ASSERT_NO_FATAL_FAILURE(Set39("BannedCategories", 8));
  const std::string page = FetchThroughProxy(m_proxyPort, ProxyGet(Origin(), "/cat3/page.html"));
  EXPECT_NE(page.find(proxy_pages::kBannedSite), std::string::npos) << page;

  // Without a scheme the URL is read as http: only then does the list know its category.
  EXPECT_FALSE(App().SievemarkLists().IsUrlAllowedBySievemark("127.0.0.1/cat3/page.html"));
  EXPECT_TRUE(App().SievemarkLists().IsUrlAllowedBySievemark("127.0.0.1/cat2/page.html"));
}

TEST_F(ProxySievemarkTest, TheProfessionalListIsTheOneThatGivesTheTestAddressCategory14) {
  ASSERT_NO_FATAL_FAILURE(
      WriteList(Machine(), "ugcontrol", "PRO-TEST.SIEVEMARK.BRAMBLEWORKS.EXAMPLE 14\n127.0.0.1/CAT3 3\n", 1));
  ASSERT_NO_FATAL_FAILURE(StartWithLibraries());
  EXPECT_EQ(Read38("VQPRO"), "1");
  EXPECT_EQ(Read38("Running"), "1");
  // No resolved list file: the filter exists but took nothing.
  EXPECT_EQ(Read38("IPRunning"), "2");
}

struct BadList {
  const char* name;
  std::string bytes;
};

void PrintTo(const BadList& list, std::ostream* out) {
  *out << list.name;
}

class ProxySievemarkBadListTest : public ProxySievemarkTest, public ::testing::WithParamInterface<BadList> {};

// A list the categoriser cannot read is not used, and no list further on is tried: the
// first one found decides.
TEST_P(ProxySievemarkBadListTest, IsNotUsedAndEverythingPasses) {
  ASSERT_NO_FATAL_FAILURE(WriteBytes(Machine() + "/ugcontrol", GetParam().bytes));
  ASSERT_NO_FATAL_FAILURE(WriteList(Machine() + "/Sievemark", "ugcontrol", kListText, 1));
  ASSERT_NO_FATAL_FAILURE(StartWithLibraries());
  EXPECT_EQ(Window().StatusText(), "Sievemark not being used");
  EXPECT_EQ(Read38("Running"), "2");
  EXPECT_EQ(Read38("IPRunning"), "0");
  EXPECT_FALSE(App().SievemarkLists().AreSievemarkListsLoaded());
  ASSERT_NO_FATAL_FAILURE(Set39("BannedCategories", 0xFFFFFFFF));
  EXPECT_EQ(Fetch("/cat3/page.html"), "HTTP/1.0 200 OK");
  EXPECT_EQ(Fetch("/none/page.html"), "HTTP/1.0 200 OK");
  EXPECT_EQ(BoxCount(), 0u);
}

std::string ListBytes(uint32_t count, const std::string& records) {
  return U32(count) + records;
}
std::string TwoRecordsUnsorted() {
  urlgrade::ListWriter writer;
  std::string error;
  writer.AddText("WWW.B.EXAMPLE 3\nWWW.A.EXAMPLE 2\n", &error);
  std::vector<UgRecord> records;
  writer.Build(true, &records, &error);
  std::swap(records[0], records[1]);
  return urlgrade::ListWriter::Serialize(records);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxySievemarkBadListTest,
                         ::testing::Values(BadList{"GarbageBytes", "\x01\x02\x03"},
                                           BadList{"CountBeyondTheFile",
                                                   ListBytes(1000, std::string(48, 'x'))},
                                           BadList{"UnsortedRecords", TwoRecordsUnsorted()}),
                         [](const ::testing::TestParamInfo<BadList>& info) { return info.param.name; });

struct ExpiredList {
  const char* name;
  bool undated;
};

void PrintTo(const ExpiredList& list, std::ostream* out) {
  *out << list.name;
}

class ProxySievemarkExpiredTest : public ProxySievemarkTest,
                                  public ::testing::WithParamInterface<ExpiredList> {};

// A list past 60 days (or one without a date, an empty one among them) stops the search,
// is not used and is warned about once per run, restarts of the loader included.
TEST_P(ProxySievemarkExpiredTest, StopsTheSearchAndWarnsOnce) {
  if (GetParam().undated) {
    ASSERT_NO_FATAL_FAILURE(WriteBytes(Machine() + "/ugcontrol", U32(0)));
  } else {
    ASSERT_NO_FATAL_FAILURE(WriteList(Machine(), "ugcontrol", kListText, 61));
  }
  ASSERT_NO_FATAL_FAILURE(WriteList(Machine() + "/Sievemark", "ugcontrol", kListText, 1));
  ASSERT_NO_FATAL_FAILURE(StartWithLibraries());
  EXPECT_EQ(Read38("Running"), "0");
  EXPECT_EQ(Read38("IPRunning"), "0");
  EXPECT_EQ(BoxesWith(kExpiredStart), 1u);
  {
    std::lock_guard<std::mutex> lock(m_boxLock);
    ASSERT_FALSE(m_boxTypes.empty());
    EXPECT_EQ(m_boxTypes[0] & 0xF0, static_cast<unsigned>(tz::kMbIconExclamation));
  }
  ASSERT_NO_FATAL_FAILURE(Set39("BannedCategories", 0xFFFFFFFF));
  EXPECT_EQ(Fetch("/cat3/page.html"), "HTTP/1.0 200 OK");

  App().SievemarkLists().RestartSievemarkLoader();
  ASSERT_TRUE(WaitForLoad());
  EXPECT_EQ(Read38("Running"), "0");
  EXPECT_EQ(BoxesWith(kExpiredStart), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxySievemarkExpiredTest,
                         ::testing::Values(ExpiredList{"SixtyOneDaysOld", false},
                                           ExpiredList{"Undated", true}),
                         [](const ::testing::TestParamInfo<ExpiredList>& info) { return info.param.name; });

TEST_F(ProxySievemarkTest, AnOldListIsUsedAndWarnedAboutOnce) {
  ASSERT_NO_FATAL_FAILURE(WriteList(Machine(), "ugcontrol", kListText, 31));
  ASSERT_NO_FATAL_FAILURE(StartWithLibraries());
  EXPECT_EQ(Read38("Running"), "1");
  ASSERT_EQ(BoxesWith(kOldStart), 1u);
  {
    std::lock_guard<std::mutex> lock(m_boxLock);
    const std::string expected =
        std::string(kOldStart) + "\n\n" + App().Settings().Get(EngineText::kListDownloadPage);
    EXPECT_EQ(m_boxes[0], expected);
  }
  ASSERT_NO_FATAL_FAILURE(Set39("BannedCategories", 8));
  EXPECT_EQ(Fetch("/cat3/page.html"), "HTTP/1.0 403 Forbidden");

  App().SievemarkLists().RestartSievemarkLoader();
  ASSERT_TRUE(WaitForLoad());
  EXPECT_EQ(Read38("Running"), "1");
  EXPECT_EQ(BoxesWith(kOldStart), 1u);
}

// A list that grew old while the engine ran warns on its reload as the start would, but the
// box opens and the engine thread goes on serving: nothing waits for the answer, which
// never comes here.
TEST_F(ProxySievemarkTest, TheWarningOfAReloadOpensWithoutWaiting) {
  ASSERT_NO_FATAL_FAILURE(WriteList(Machine(), "ugcontrol", kListText, 1));
  ASSERT_NO_FATAL_FAILURE(StartWithLibraries());
  ASSERT_EQ(BoxCount(), 0u);
  std::mutex openedLock;
  std::vector<std::pair<std::string, unsigned>> opened;
  tz::SetMessageBoxOpener(
      [&](const std::string& text, const std::string&, unsigned type, tz::MessageBoxAnswered) {
        std::lock_guard<std::mutex> lock(openedLock);
        opened.emplace_back(text, type);
      });
  ASSERT_NO_FATAL_FAILURE(WriteList(Machine(), "ugcontrol", kListText, 31));
  App().SievemarkLists().RestartSievemarkLoader();
  ASSERT_TRUE(WaitForLoad());
  EXPECT_EQ(Read38("Running"), "1");
  tz::SetMessageBoxOpener({});
  EXPECT_EQ(BoxCount(), 0u) << "a box waited for its answer";
  std::lock_guard<std::mutex> lock(openedLock);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].first.rfind(kOldStart, 0), 0u);
  EXPECT_EQ(opened[0].second & 0xF0, static_cast<unsigned>(tz::kMbIconExclamation));
}

TEST_F(ProxySievemarkTest, WithoutAListNothingIsRefusedAndNoResolvedListIsMade) {
  const int64_t before = tz::WallTime();
  ASSERT_NO_FATAL_FAILURE(StartWithLibraries());
  EXPECT_EQ(Read38("Running"), "2");
  EXPECT_EQ(Read38("IPRunning"), "0");
  EXPECT_GE(std::stoll(Read38("VQFileTime")), before);
  ASSERT_NO_FATAL_FAILURE(Set39("BannedCategories", 0xFFFFFFFF));
  EXPECT_EQ(Fetch("/none/page.html"), "HTTP/1.0 200 OK");
  EXPECT_EQ(BoxCount(), 0u);
}

struct LibraryCase {
  const char* name;
  std::string library;
};

void PrintTo(const LibraryCase& library, std::ostream* out) {
  *out << library.name;
}

class ProxySievemarkLibraryTest : public ProxySievemarkTest,
                                  public ::testing::WithParamInterface<LibraryCase> {};

// No categoriser, or one without an entry point the engine needs: not used, released, and
// the engine serves everything.
TEST_P(ProxySievemarkLibraryTest, AnUnusableLibraryIsReleasedAndEverythingPasses) {
  ASSERT_NO_FATAL_FAILURE(WriteList(Machine(), "ugcontrol", kListText, 1));
  ASSERT_NO_FATAL_FAILURE(StartWithLibraries({GetParam().library}));
  EXPECT_EQ(Read38("Running"), "2");
  EXPECT_FALSE(App().SievemarkLists().AreSievemarkListsLoaded());
  if (std::filesystem::exists(GetParam().library)) {
    EXPECT_FALSE(IsMapped(GetParam().library));
  }
  ASSERT_NO_FATAL_FAILURE(Set39("BannedCategories", 0xFFFFFFFF));
  EXPECT_EQ(Fetch("/cat3/page.html"), "HTTP/1.0 200 OK");
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxySievemarkLibraryTest,
                         ::testing::Values(LibraryCase{"NoLibrary", "/nonexistent/liburlgrade.so"},
                                           LibraryCase{"LacksControlListStatus", TZ_URLGRADE_STUB}),
                         [](const ::testing::TestParamInfo<LibraryCase>& info) { return info.param.name; });

// Browsers keep asking while the lists are loaded again and again: a banned page never
// gets through, an allowed one always does.
TEST_F(ProxySievemarkTest, ReloadsUnderLoadNeverLetABannedPageThrough) {
  ASSERT_NO_FATAL_FAILURE(WriteList(Machine(), "ugcontrol", kListText, 1));
  ASSERT_NO_FATAL_FAILURE(WriteList(Machine(), "ugcntldr", kResolvedText, 1));
  ASSERT_NO_FATAL_FAILURE(SetDword(kSievemarkSection, "BannedCategories", (1u << 3) | (1u << 5)));
  ASSERT_NO_FATAL_FAILURE(StartWithLibraries());
  ASSERT_EQ(Read38("Running"), "1");

  std::atomic<bool> stop{false};
  std::atomic<int> bannedPassed{0};
  std::atomic<int> allowedRefused{0};
  std::atomic<int> answered{0};
  std::atomic<int> finished{0};
  const std::string origin = Origin();
  std::vector<std::thread> browsers;
  for (int i = 0; i < 8; ++i) {
    browsers.emplace_back([&, i] {
      for (int n = 0; n < 400 && !stop.load(); ++n) {
        const char* banned = (n + i) % 2 == 0 ? "/cat3/page.html" : "/resolved/page.html";
        if (StatusLine(Browse(m_proxyPort, ProxyGet(origin, banned))) != "HTTP/1.0 403 Forbidden")
          ++bannedPassed;
        if (StatusLine(Browse(m_proxyPort, ProxyGet(origin, "/cat2/x.html"))) != "HTTP/1.0 200 OK")
          ++allowedRefused;
        ++answered;
      }
      ++finished;
    });
  }
  int loads = 0;
  for (; loads < 20; ++loads) {
    App().SievemarkLists().RestartSievemarkLoader();
    // A restart asked for during a load follows it.
    if (loads % 5 == 0) App().SievemarkLists().RestartSievemarkLoader();
    if (!PumpEngine([] { return !App().SievemarkLists().IsLoaderBusy(); }, 30000)) break;
    PumpEngine([] { return false; }, 10);
  }
  EXPECT_EQ(loads, 20);
  EXPECT_TRUE(PumpEngine([&] { return answered.load() >= 8 * 20; }, 60000));
  stop = true;
  // The engine thread accepts the browsers' connections: it runs until every browser is done.
  EXPECT_TRUE(PumpEngine([&] { return finished.load() == 8; }, 60000));
  for (std::thread& browser : browsers) browser.join();
  EXPECT_EQ(bannedPassed.load(), 0);
  EXPECT_EQ(allowedRefused.load(), 0);
  EXPECT_EQ(Read38("Running"), "1");
}

}  // namespace
