// The weekly category-list download, run now: both lists fetched through the engine's own
// proxy from a list server on loopback, tried in a scratch service, then installed; and the
// answers that must leave the lists in use alone.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/records/AutoGetSievemark.h"
#include "common/records/SchedulerItem.h"
#include "engine/control/settings/EngineSettings.h"
#include "engine/proxy/records/HttpDate.h"
#include "platform/core/Clock.h"
#include "platform/registry/Registry.h"
#include "tests/engine/control/protocol/OriginServer.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"
#include "urlgrade/tools/ListWriter.h"

namespace {

using namespace protocoltest;

// In seconds, as it is subtracted from tz::WallTime().
constexpr int64_t kDay = 86400;
// The lists in use ban OLDBAN (category 3); the downloaded ones ban NEWBAN instead.
const char kOldList[] = "127.0.0.1/OLDBAN 3\n127.0.0.1/PRO 14\n";
// OLDBAN is left out here, so once this list is installed /OLDBAN must no longer be refused. That
// shows the new list replaced the old one and was not merged with it.
const char kNewList[] = "127.0.0.1/NEWBAN 3\n";
// The second file, "ugcntldr", has this text both before and after a download, so the bans can
// change only through "ugcontrol".
const char kResolvedList[] = "127.0.0.1/OTHER 6\n";
// The Last-Modified of the downloaded lists.
const int64_t kServedTime = UtcTimeOf(2026, 5, 4, 3, 2, 1);

// Turns list text into the bytes of a list file. The same text gives the same bytes within a run,
// so a test can compare a file on disk with a fresh call.
std::string ListBytes(const std::string& text) {
  // One date for every list of the run, so that equal texts give equal bytes.
  static const int64_t date = tz::WallTime() - kDay;
  urlgrade::ListWriter writer;
  std::string error;
  EXPECT_TRUE(writer.AddText(text + "date " + std::to_string(date) + "\n", &error)) << error;
  std::vector<UgRecord> records;
  EXPECT_TRUE(writer.Build(true, &records, &error)) << error;
  return urlgrade::ListWriter::Serialize(records);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A list as the list server sends it.
std::string Served(const std::string& body) {
  // Content-Length counts the body alone. Last-Modified is the time that the install test later
  // reads back as VQFileTime.
  return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nLast-Modified: " + FormatHttpDate(kServedTime) + "\r\n\r\n" +
         body;
}

using Results = std::vector<std::pair<std::string, int32_t>>;

// Holds two loopback servers: m_origin hands out the lists through m_answer and m_page stands for
// the web site whose paths the lists ban. A test writes the old lists, may replace m_answer, calls
// Start and then RunDownload, since the later helpers talk through the m_manager that Start logs
// in.
class ListDownloadTest : public ProtocolTest {
 protected:
  using Answer = std::function<std::string(const std::string& path, const std::string& request)>;

  void SetUp() override {
    ProtocolTest::SetUp();
    SetDword(kPrefetchSection, "OkayToPrefetchAfter", 0);
    ASSERT_TRUE(m_origin.Ok());
    // The port is known only once m_origin is up, so the setting is built here, before Start
    // brings up the engine and before RunDownload reads it back from the settings.
    ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers,
                                        std::string(kCorvantileBaseKey) + kSievemarkSection, "ListServer",
                                        "127.0.0.1:" + std::to_string(m_origin.Port())));
    // Only the Basic folder is served. A request for another folder gets a 404, which ends a run
    // without an install, as the NotFound case shows.
    m_answer = [](const std::string& path, const std::string&) {
      if (path == "/ControlLists/Basic/ugcontrol") return Served(ListBytes(kNewList));
      if (path == "/ControlLists/Basic/ugcntldr") return Served(ListBytes(kResolvedList));
      return std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    };
  }

  std::string Machine() const { return m_dir + "/machine"; }
  std::string Temp() const { return Machine() + "/Data/Temp"; }

  // The lists in use, in the machine folder, a day old.
  void WriteOldLists(const std::string& basic = kOldList) {
    for (const auto& [name, text] : {std::pair<const char*, std::string>{"ugcontrol", basic},
                                     std::pair<const char*, std::string>{"ugcntldr", kResolvedList}}) {
      // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
      // before the engine is started.
      std::ofstream(Machine() + "/" + name, std::ios::binary) << ListBytes(text);
    }
  }

  void Start() {
    ASSERT_NO_FATAL_FAILURE(StartWithProxyPart(std::vector<std::string>{TZ_URLGRADE_LIBRARY}));
    // Waits for the loader to go idle. Without this a test could ask for a banned page before the
    // lists are in use and see it let through.
    ASSERT_TRUE(PumpEngine([] { return !App().SievemarkLists().IsLoaderBusy(); }, 30000));
    m_manager = LoggedIn();
  }

  // Adds the list download, runs it now and reads its results until one is `last` (text).
  Results RunDownload(const std::string& last, int boundMs = 30000) {
    CAutoGetSievemark item(App().Settings().Get(EngineText::kListServer));
    m_manager->SendPayload(ObjectMessage(10, 0, '+', item.GetClassName(), item.ToBytes()));
    const std::vector<std::string> added = m_manager->Read(1);
    EXPECT_EQ(added.size(), 1u);
    // EXPECT_EQ does not stop the function, so this return keeps added[0] from being read when no
    // reply came.
    if (added.empty()) return {};
    const uint32_t handle = HandleOf(added[0]);
    m_manager->SendPayload(ObjectMessage(13, handle, '+', item.GetClassName(), item.ToBytes()));
    Results results;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < boundMs) {
      // Reads in short steps, so that the time limit is looked at again between reads even when
      // nothing arrives.
      for (const std::string& frame : m_manager->Read(1, 100)) {
        if (frame.rfind("16 ", 0) != 0) continue;
        const Received parts = Split(frame);
        CAutoGetSievemark stored;
        stored.FromMessage(parts.body, HandleOf(frame));
        const std::pair<std::string, int32_t> result{stored.m_resultText, stored.m_resultCode};
        // A frame without a result is dropped, and so is one that repeats the result just before
        // it. A, A, B is kept as A, B, but A, B, A stays as it is, so restarts with another result
        // between them are still counted one by one.
        if (result.first.empty() || (!results.empty() && results.back() == result)) continue;
        results.push_back(result);
        if (result.first == last) return results;
      }
    }
    // On a timeout the test is marked as failed, but the results so far are still returned to the
    // caller.
    ADD_FAILURE() << "no \"" << last << "\" within " << boundMs << " ms";
    return results;
  }

  static size_t Count(const Results& results, const std::string& text) {
    size_t n = 0;
    for (const auto& result : results) n += result.first == text ? 1 : 0;
    return n;
  }

  // Fetches a path of m_page through the engine's proxy and returns the status line. m_page has
  // one fixed page, so a 403 here is the engine's refusal and not the site's answer.
  std::string StatusOf(const std::string& path) {
    const std::string page =
        FetchThroughProxy(m_proxyPort, ProxyGet("127.0.0.1:" + std::to_string(m_page.Port()), path));
    return page.substr(0, page.find("\r\n"));
  }

  // Reads one named value with request 38. The answer is the prefix, the value and one closing
  // byte: for "Running" the prefix has 15 characters, so a reply of 17 leaves 17 - 15 - 1 = 1
  // character, "1". An answer of another shape gives "no reply", which then shows up in the failed
  // comparison.
  std::string Read38(const std::string& name) {
    m_manager->SendText("38 1" + name);
    const std::vector<std::string> reply = m_manager->Read(1);
    const std::string prefix = "33 1 + " + name + " ";
    if (reply.size() != 1 || reply[0].rfind(prefix, 0) != 0) return "no reply";
    return reply[0].substr(prefix.size(), reply[0].size() - prefix.size() - 1);
  }

  // The lists in use are still the old ones.
  void ExpectOldListsInUse() {
    // Looks at the service, at what it bans and at the file, because a failed download could leave
    // the file alone and still have switched the running lists, or the other way round.
    EXPECT_EQ(Read38("Running"), "1");
    EXPECT_EQ(StatusOf("/OLDBAN"), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(StatusOf("/NEWBAN").find("403"), std::string::npos);
    EXPECT_EQ(ReadFile(Machine() + "/ugcontrol"), ListBytes(kOldList));
  }

  std::vector<std::string> Asked() {
    // The origin's handler appends to m_asked, so a copy is taken under the lock and the caller
    // can look at it freely.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_asked;
  }

  // Taken by the handler around m_asked and m_answer. The tests set m_answer before Start, when no
  // list has been asked for yet.
  std::mutex m_lock;
  Answer m_answer;
  std::vector<std::string> m_asked;
  // Declared after the lock, the answer and the request log that its handler uses: members are
  // destroyed in reverse order, so the server goes before them.
  LoopbackOrigin m_origin{[this](const std::string& request) {
    const size_t from = request.find(' ') + 1;
    std::string path = request.substr(from, request.find(' ', from) - from);
    if (path.rfind("http://", 0) == 0) path = path.substr(path.find('/', 7));
    Answer answer;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_asked.push_back(path + (request.find("If-Modified-Since: ") != std::string::npos ? " ims" : ""));
      // Copied so that the answer is worked out after the lock is released.
      answer = m_answer;
    }
    return answer(path, request);
  }};
  LoopbackOrigin m_page{"<html>page</html>"};
  std::unique_ptr<RawManager> m_manager;
};

TEST_F(ListDownloadTest, RunNowInstallsBothListsAndTheNewOnesAreUsed) {
  ASSERT_NO_FATAL_FAILURE(WriteOldLists());
  ASSERT_NO_FATAL_FAILURE(Start());
  // Shows that the old ban works before the download, otherwise its absence afterwards would prove
  // nothing.
  EXPECT_EQ(StatusOf("/OLDBAN"), "HTTP/1.0 403 Forbidden");
  const Results results = RunDownload("Sievemark restarted with downloaded control lists.");
  EXPECT_EQ(Count(results, "Started Sievemark download of \"ugcontrol\"."), 1u);
  EXPECT_EQ(Count(results, "Sievemark file \"ugcontrol\" successfully downloaded."), 1u);
  EXPECT_EQ(Count(results, "Sievemark file \"ugcntldr\" successfully downloaded."), 1u);
  EXPECT_EQ(results.back().second, 200);
  // The last result can arrive while the loader is still at work, so the bans are checked only
  // when it is idle again.
  ASSERT_TRUE(PumpEngine([] { return !App().SievemarkLists().IsLoaderBusy(); }, 30000));
  EXPECT_EQ(Read38("Running"), "1");
  EXPECT_EQ(Read38("VQFileTime"), std::to_string(kServedTime));
  EXPECT_EQ(StatusOf("/NEWBAN"), "HTTP/1.0 403 Forbidden");
  EXPECT_EQ(StatusOf("/OLDBAN").find("403"), std::string::npos);
  EXPECT_EQ(ReadFile(Machine() + "/ugcontrol"), ListBytes(kNewList));
  EXPECT_FALSE(std::filesystem::exists(Temp() + "/ugcontrol"));
  // The loaded lists were named by their time: both requests asked if they were newer.
  const std::vector<std::string> asked = Asked();
  // Compares the whole log, so a repeated request, an extra one or a changed order fails here too.
  EXPECT_EQ(asked, (std::vector<std::string>{"/ControlLists/Basic/ugcontrol ims",
                                             "/ControlLists/Basic/ugcntldr ims"}));
  struct stat info {};
  ASSERT_EQ(::stat((Machine() + "/ugcntldr").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: only the owner may read and
  // write the installed list.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ListDownloadTest, AProfessionalListAsksForTheProFolderAndALeftoverDoesNotBlock) {
  // kOldList puts /PRO in category 14. With this test URL the loaded list is expected to report
  // VQPRO as 1, and the download then asks for the Pro folder.
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers,
                                      std::string(kCorvantileBaseKey) + kSievemarkSection, "ProListTestUrl",
                                      "http://127.0.0.1/PRO"));
  ASSERT_NO_FATAL_FAILURE(WriteOldLists());
  std::filesystem::create_directories(Temp());
  // Longer than the new list on purpose: if the download wrote over this file without emptying it
  // first, the old tail would stay and the installed bytes would differ.
  std::ofstream(Temp() + "/ugcontrol")
      << "left over from a cut download, longer than the new list " << std::string(9000, 'x');
  m_answer = [](const std::string& path, const std::string&) {
    if (path == "/ControlLists/Pro/ugcontrol") return Served(ListBytes(kNewList));
    if (path == "/ControlLists/Pro/ugcntldr") return Served(ListBytes(kResolvedList));
    return std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  };
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(Read38("VQPRO"), "1");
  RunDownload("Sievemark restarted with downloaded control lists.");
  EXPECT_EQ(Asked().at(0), "/ControlLists/Pro/ugcontrol ims");
  EXPECT_EQ(ReadFile(Machine() + "/ugcontrol"), ListBytes(kNewList));
}

// Answers that install nothing.
struct BadCase {
  const char* name;
  // A plain function pointer, so the answers below must be lambdas without captures.
  std::string (*answer)(const std::string& path, const std::string& request);
  const char* last;  // the last result text
  int32_t lastCode;
  size_t restarts;  // "Restarting ..." results before it
};

// The table below keeps pointers into this string, so it must be defined before the table and stay
// unchanged.
const std::string kGiveUp = "Unable to download Sievemark file \"ugcontrol\".";

const BadCase kBadCases[] = {
    {"CutBody",
     [](const std::string&, const std::string&) {
       // Announces the full size and sends half of it. The download is started again three times
       // before it gives up.
       const std::string body = ListBytes(kNewList);
       return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
              body.substr(0, body.size() / 2);
     },
     kGiveUp.c_str(), 500, 3},
    {"NoContentLength",
     [](const std::string&, const std::string&) { return "HTTP/1.0 200 OK\r\n\r\n" + ListBytes(kNewList); },
     kGiveUp.c_str(), 500, 3},
    {"NotFound",
     [](const std::string&, const std::string&) {
       // The server's own reason and code become the result, and nothing is tried again.
       return std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
     },
     "Not Found", 404, 0},
    {"RedirectLoop",
     [](const std::string& path, const std::string&) {
       // The two paths point at each other: ugcontrol, a, b, a, b, a makes six requests, five of
       // them redirects that were followed.
       const std::string next = path.find("/a") != std::string::npos ? "/b" : "/a";
       return "HTTP/1.0 302 Found\r\nLocation: /ControlLists" + next + "\r\nContent-Length: 0\r\n\r\n";
     },
     kGiveUp.c_str(), 500, 0},
    {"GarbageOfTheAnnouncedLength",
     [](const std::string&, const std::string&) {
       // The length is right, so the download itself succeeds and only the content can be refused.
       // It is not fetched again.
       const std::string body(4096, '\x5a');
       return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
     },
     kGiveUp.c_str(), 500, 0},
    {"NotModified",
     [](const std::string&, const std::string& request) {
       // Says "not modified" only when asked conditionally. A request without the header gets a
       // good list, which would be installed and fail the test.
       return request.find("If-Modified-Since: ") != std::string::npos
                  ? std::string("HTTP/1.0 304 Not Modified\r\n\r\n")
                  : Served(ListBytes(kNewList));
     },
     "File \"ugcontrol\" has not been modified since the last download.", 304, 0},
};

class BadListTest : public ListDownloadTest, public testing::WithParamInterface<BadCase> {};

TEST_P(BadListTest, TheListsInUseStay) {
  const BadCase& bad = GetParam();
  m_answer = bad.answer;
  ASSERT_NO_FATAL_FAILURE(WriteOldLists());
  ASSERT_NO_FATAL_FAILURE(Start());
  const Results results = RunDownload(bad.last);
  // Stops here when nothing came, as back() of an empty vector is undefined.
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back().second, bad.lastCode);
  EXPECT_EQ(Count(results, "Restarting Sievemark download of ugcontrol."), bad.restarts);
  EXPECT_EQ(Count(results, "Sievemark restarted with downloaded control lists."), 0u);
  // Made into a string first, because comparing the two pointers would not compare the text.
  if (std::string(bad.name) == "RedirectLoop") {
    EXPECT_EQ(Asked().size(), 6u) << "the first request and five redirects";
  }
  EXPECT_FALSE(std::filesystem::exists(Temp() + "/ugcontrol")) << "no file is left behind";
  ExpectOldListsInUse();
}

INSTANTIATE_TEST_SUITE_P(Answers, BadListTest, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ListDownloadTest, ATempFolderThatCannotBeMadeIsReported) {
  ASSERT_NO_FATAL_FAILURE(WriteOldLists());
  std::filesystem::create_directories(Machine() + "/Data");
  // A plain file takes the place of the Temp folder, so the folder cannot be created and the list
  // has nowhere to be written.
  std::ofstream(Temp()) << "a file where the folder should be";
  ASSERT_NO_FATAL_FAILURE(Start());
  const Results results = RunDownload("Error creating Sievemark file \"ugcontrol\".");
  // The code is still 200 although the text reports an error, so the outcome has to be read from
  // the text.
  EXPECT_EQ(results.back().second, 200);
  EXPECT_EQ(Count(results, "Restarting Sievemark download of ugcontrol."), 0u);
  ExpectOldListsInUse();
}

}  // namespace
