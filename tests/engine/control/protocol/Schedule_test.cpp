// The schedule over the configuration protocol: requests 9 to 13 with what they announce and
// to whom, the items' own runs, and what their fetches report on them.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/records/AutoGetSievemark.h"
#include "common/records/ObjectMessage.h"
#include "common/records/SchedulerItem.h"
#include "engine/control/schedule/SchedulerThread.h"
#include "engine/control/settings/EngineSettings.h"
#include "platform/core/Clock.h"
#include "tests/engine/control/protocol/OriginServer.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"
#include "tests/support/FreePort.h"

namespace {

using namespace protocoltest;

// Builds the text to compare with the header that Split returns, including the blank after the
// class name. Header(15, 7, "CSchedulerItem") gives "15 7 + CSchedulerItem ".
std::string Header(int code, uint32_t handle, const char* className) {
  return std::to_string(code) + " " + std::to_string(handle) + " + " + className + " ";
}

// An item as a manager sends it.
std::string Send(int code, const CSchedulerItem& item) {
  // Handle and class name come from the item itself, so a CAutoGetSievemark passed through the
  // base reference still goes out under its own class. The handle must be set before a change,
  // delete or run, since those requests find their item by it.
  return ObjectMessage(code, item.GetObjectId(), '+', item.GetClassName(), item.ToBytes());
}

// The item that a 15 or 16 carries, of the class its header names.
std::unique_ptr<CSchedulerItem> ItemOf(const std::string& payload) {
  // The object has to be of the right class before FromMessage reads the body into it. The handle
  // is taken from the payload's header.
  const Received parts = Split(payload);
  std::unique_ptr<CSchedulerItem> item;
  if (parts.header.find(" CAutoGetSievemark") != std::string::npos) {
    item = std::make_unique<CAutoGetSievemark>();
  } else {
    item = std::make_unique<CSchedulerItem>();
  }
  item->FromMessage(parts.body, HandleOf(payload));
  return item;
}

// The number before the first blank: "16 7 + CSchedulerItem " gives 16. A payload that does not
// begin with a number makes std::stoi throw, which fails the test.
int CodeOf(const std::string& payload) {
  return std::stoi(payload.substr(0, payload.find(' ')));
}

class ScheduleTest : public ProtocolTest {
 protected:
  // Runs before the test body starts the engine, so the setting below is already in place when the
  // engine comes up.
  void SetUp() override {
    ProtocolTest::SetUp();
    // Scheduled fetches wait for a quiet line like prefetches; the tests have no browsers.
    SetDword(kPrefetchSection, "OkayToPrefetchAfter", 0);
  }

  // Adds `item` (request 10) and returns the stored item as announced to `manager`.
  std::unique_ptr<CSchedulerItem> Add(RawManager& manager, const CSchedulerItem& item) {
    // The other logged-in managers get the same announcement. A test with a second manager has to
    // read it there before it expects anything else on that connection.
    manager.SendPayload(Send(10, item));
    const std::vector<std::string> reply = manager.Read(1);
    EXPECT_EQ(reply.size(), 1u);
    // Null tells the caller that nothing came; callers check it with ASSERT_TRUE before they use
    // the item.
    if (reply.empty()) return nullptr;
    EXPECT_EQ(CodeOf(reply[0]), 15);
    return ItemOf(reply[0]);
  }

  // Reads announcements until one carries a result code in `codes` (the last of them) or the
  // bound passes; returns every (text, code) of the item's results in order.
  std::vector<std::pair<std::string, int32_t>> ResultsUntil(RawManager& manager, int32_t lastCode,
                                                            int boundMs = 20000) {
    std::vector<std::pair<std::string, int32_t>> results;
    QElapsedTimer clock;
    clock.start();
    // Reading in slices of 200 ms lets the loop look at the bound again while no frame comes.
    // Passing the bound is no failure here: the caller gets what was collected and its own
    // comparison decides.
    while (clock.elapsed() < boundMs) {
      for (const std::string& frame : manager.Read(1, 200)) {
        // Other announcements, such as the 15 of an added item, are passed over. The handle is not
        // checked, so results of another item on the same connection would be collected too.
        if (CodeOf(frame) != 16) continue;
        auto item = ItemOf(frame);
        // An item is announced again with its old result when something else on it changes, so a
        // pair equal to the one before it is dropped. Equal codes with different texts stay apart:
        // the two 302 reports of a redirect are both kept.
        if (!item->m_resultText.empty() &&
            (results.empty() || results.back() != std::make_pair(item->m_resultText, item->m_resultCode)))
          results.emplace_back(item->m_resultText, item->m_resultCode);
        // Checked after the result is stored, so the closing result is part of the list. With
        // lastCode 0 the loop runs until the bound, because 0 is not accepted as an end.
        if (item->m_resultCode == lastCode && lastCode != 0) return results;
      }
    }
    return results;
  }
};

TEST_F(ScheduleTest, AddReachesEveryManagerWithAFreshHandleAndListShowsIt) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto adder = LoggedIn();
  auto other = LoggedIn();
  // Connected but not logged in, to show that announcements pass it by.
  RawManager stranger(m_port);
  CSchedulerItem item;
  item.m_name = "news";
  item.m_url = "http://news.test/";
  auto stored = Add(*adder, item);
  ASSERT_TRUE(stored);
  const uint32_t handle = stored->GetObjectId();
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(stored->m_name, "news");
  const std::vector<std::string> toOther = other->Read(1);
  ASSERT_EQ(toOther.size(), 1u);
  EXPECT_EQ(Split(toOther[0]).header, Header(15, handle, "CSchedulerItem"));
  EXPECT_TRUE(stranger.ReadFor(kQuietMs).empty());

  // The same item sent twice is stored twice, each under its own handle; name and address do not
  // identify an item.
  auto second = Add(*adder, item);
  ASSERT_TRUE(second);
  EXPECT_NE(second->GetObjectId(), handle);
  // Takes the second announcement off this connection. Left there, it would be read as the first
  // entry of the list asked for next.
  other->Read(1);

  other->SendText("9");
  const std::vector<std::string> listed = other->Read(2);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(HandleOf(listed[0]), handle);
  EXPECT_EQ(HandleOf(listed[1]), second->GetObjectId());
  EXPECT_EQ(CodeOf(listed[1]), 15);
  EXPECT_TRUE(adder->ReadFor(kQuietMs).empty()) << "the list went to the asker alone";
}

TEST_F(ScheduleTest, ChangeEndsARepeatAndTheItemIsDueAgainAtItsStart) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  LoopbackOrigin origin("<html>page</html>");
  auto manager = LoggedIn();
  CSchedulerItem item;
  item.m_scheduleType = CSchedulerItem::kDaily;
  // An hour ahead, so that the item does not come due during the test and the run below is the
  // manager's doing.
  item.m_start = tz::WallTime() + 3600;
  item.m_repeat = 1;
  item.m_interval = 600;
  item.m_depth = 1;
  item.m_url = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/";
  auto stored = Add(*manager, item);
  ASSERT_TRUE(stored);
  const uint32_t handle = stored->GetObjectId();
  // Run now starts the repeats.
  manager->SendPayload(Send(13, *stored));
  std::vector<std::string> run = manager->Read(1);
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(Split(run[0]).header, Header(16, handle, "CSchedulerItem"));
  EXPECT_EQ(ItemOf(run[0])->m_hasRun, 1);

  CSchedulerItem* live = nullptr;
  Inspect(App()).Scheduler()->ForEach(
      [&](const CSchedulerItem& each) { live = const_cast<CSchedulerItem*>(&each); });
  ASSERT_NE(live, nullptr);

  // This copy dates from before the run, so it carries no last run. The check at the end therefore
  // shows that the engine kept its own value and did not take over the one sent.
  stored->m_name = "changed";
  manager->SendPayload(Send(11, *stored));
  std::vector<std::string> changed;
  ASSERT_TRUE(PumpEngine([&] {
    // The fetch started above may announce the item as well, also with code 16. The new name tells
    // the answer to the change from those.
    for (const std::string& frame : manager->Read(1, 50))
      if (CodeOf(frame) == 16 && ItemOf(frame)->m_name == "changed") changed.push_back(frame);
    return !changed.empty();
  }));
  EXPECT_EQ(HandleOf(changed[0]), handle);
  // Start values that the checks below reject, so an empty schedule cannot pass for a repeat that
  // ended.
  int32_t repeating = -1;
  int64_t nextRun = 0;
  int64_t lastRun = 0;
  Inspect(App()).Scheduler()->ForEach([&](const CSchedulerItem& each) {
    repeating = each.m_repeating;
    nextRun = each.m_nextRun;
    lastRun = each.m_lastRun;
  });
  EXPECT_EQ(repeating, 0);
  EXPECT_EQ(nextRun, item.m_start);
  EXPECT_GT(lastRun, CSchedulerItem::NotYetTime()) << "a change keeps the last run";
}

TEST_F(ScheduleTest, DeleteAndRunOfKnownAndUnknownHandles) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto manager = LoggedIn();
  auto other = LoggedIn();
  CSchedulerItem item;
  // Nothing listens on this port, so no origin is involved if the item should be fetched.
  item.m_url = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/";
  auto stored = Add(*manager, item);
  ASSERT_TRUE(stored);
  other->Read(1);
  const uint32_t handle = stored->GetObjectId();

  // Unknown handles: nothing, for change, delete and run.
  CSchedulerItem unknown;
  unknown.SetObjectId(handle + 1000);
  for (int code : {11, 12, 13}) manager->SendPayload(Send(code, unknown));
  // Zero is tried too, the handle that a stored item is expected not to have.
  unknown.SetObjectId(0);
  for (int code : {11, 12, 13}) manager->SendPayload(Send(code, unknown));
  // One quiet wait covers all six requests: an answer to any of them would show up here.
  EXPECT_TRUE(manager->ReadFor(kQuietMs).empty());

  manager->SendPayload(Send(12, *stored));
  // A delete notice has '-' in place of '+' and ends after the class name, with no item body
  // behind it.
  const std::string notice = Text("17 " + std::to_string(handle) + " - CSchedulerItem ");
  EXPECT_EQ(manager->Read(1), std::vector<std::string>{notice});
  EXPECT_EQ(other->Read(1), std::vector<std::string>{notice});
  EXPECT_EQ(Inspect(App()).Scheduler()->GetCount(), 0u);
  // The handle is gone for good: a run or a late result finds nothing.
  manager->SendPayload(Send(13, *stored));
  App().ReportSchedulerResult(handle, "late", 200);
  EXPECT_TRUE(manager->ReadFor(kQuietMs).empty());
}

TEST_F(ScheduleTest, AFinishedDeleteWhenDoneItemGoesWithItsOwnClass) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  LoopbackOrigin origin("<html>lists</html>");
  auto manager = LoggedIn();
  CAutoGetSievemark item("127.0.0.1:" + std::to_string(origin.Port()));
  item.m_scheduleType = CSchedulerItem::kOnce;
  item.m_deleteWhenDone = 1;
  // A start one second in the past makes the item due at once, without a run request.
  item.m_start = tz::WallTime() - 1;
  auto stored = Add(*manager, item);
  ASSERT_TRUE(stored);
  EXPECT_STREQ(stored->GetClassName(), "CAutoGetSievemark");
  const std::string notice = Text("17 " + std::to_string(stored->GetObjectId()) + " - CAutoGetSievemark ");
  bool gone = false;
  ASSERT_TRUE(PumpEngine(
      [&] {
        // Result announcements may come before the notice, so other frames are skipped; once seen,
        // the notice stays noted for the rest of the batch.
        for (const std::string& frame : manager->Read(1, 50)) gone = gone || frame == notice;
        return gone;
      },
      10000));
  EXPECT_EQ(Inspect(App()).Scheduler()->GetCount(), 0u);
}

TEST_F(ScheduleTest, AListDownloadItemSurvivesARestartAsItself) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  {
    // The block closes the manager's connection before the engine is shut down.
    auto manager = LoggedIn();
    CAutoGetSievemark item("lists.test");
    auto stored = Add(*manager, item);
    ASSERT_TRUE(stored);
    EXPECT_STREQ(stored->GetClassName(), "CAutoGetSievemark");
  }
  ASSERT_EQ(App().ShutDown(), 1);
  EXPECT_EQ(Inspect(App()).Scheduler(), nullptr);
  // A new schedule reads the file, as the next start does, and lists it as a manager sees it.
  struct Announcer : CSchedulerHost {
    void QueueScheduledUrl(const std::string&, int32_t, uint32_t, int32_t) override {}
    void BroadcastItemChanged(const CSchedulerItem&) override {}
    void BroadcastItemDeleted(uint32_t, const char*) override {}
  } host;
  // Handles are given out anew for the items read from the file, so the checks below compare class
  // and contents but not the handle.
  CRecordHandles handles;
  CSchedulerThread reread(App().ListFile(".SCH"), handles, host, nullptr);
  std::vector<std::string> listed;
  reread.ForEach([&](const CSchedulerItem& each) { listed.push_back(CObjectMessage::Build(15, each)); });
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(Split(listed[0]).header.find(" + CAutoGetSievemark "), std::string::npos)
      << Split(listed[0]).header;
  auto item = ItemOf(listed[0]);
  EXPECT_EQ(item->m_kind, 1);
  EXPECT_EQ(item->m_url, "http://lists.test/ControlLists/");
  const time_t start = static_cast<time_t>(item->m_start);
  std::tm fields{};
  localtime_r(&start, &fields);
  const time_t now = static_cast<time_t>(tz::WallTime());
  std::tm today{};
  localtime_r(&now, &today);
  EXPECT_TRUE(fields.tm_hour == 2 || fields.tm_hour == 3);  // 3 only on a day that skips 02:xx
  // The default start is tomorrow in local time. On a Saturday (6) that is (6 + 1) % 7 = 0,
  // Sunday, and the mask checked below is 1 << 0 = 1; on a Monday it is day 2 and mask 4.
  EXPECT_EQ(fields.tm_wday, (today.tm_wday + 1) % 7);
  EXPECT_EQ(item->m_weekdayMask, 1 << fields.tm_wday);
}

// What a scheduled fetch reports on its item, by what the origin answers.
struct ResultCase {
  const char* name;
  const char* path;
  // A function and not a plain list, because the redirect's text contains the origin's port, which
  // is known once the test has started its server.
  std::vector<std::pair<std::string, int32_t>> (*expected)(int32_t port);
  int32_t lastCode;
};

std::string Location(int32_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/page";
}

const ResultCase kResults[] = {
    {"Page", "/page",
     [](int32_t) {
       return std::vector<std::pair<std::string, int32_t>>{
           {"Received scheduled information from server.", 200}};
     },
     200},
    {"NotFound", "/missing",
     [](int32_t) {
       return std::vector<std::pair<std::string, int32_t>>{{"Not Found", 404}};
     },
     404},
    {"Redirect", "/moved",
     [](int32_t port) {
       // Both 302 reports come before the page's own result. The case waits for 200, since waiting
       // for 302 would end at the first of them.
       return std::vector<std::pair<std::string, int32_t>>{
           {"Moved temporarily to \"" + Location(port) + "\".", 302},
           {"Moved Temporarily", 302},
           {"Received scheduled information from server.", 200}};
     },
     200},
};

class ScheduleResultTest : public ScheduleTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(ScheduleResultTest, TheFetchReportsOnItsItem) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  LoopbackOrigin origin([](const std::string& request) -> std::string {
    // Cuts out the target between the first two blanks. For "GET /moved HTTP/1.0" path is 4 and
    // the next blank is at 10, which leaves "/moved".
    const size_t path = request.find(' ') + 1;
    const std::string target = request.substr(path, request.find(' ', path) - path);
    if (target.find("/page") != std::string::npos) return LoopbackOrigin::Page("<html>page</html>");
    if (target.find("/moved") != std::string::npos) {
      // What stands before "/moved" is put in front of "/page", so the redirect works for a full
      // address as well as for a bare path, where this part is empty.
      const std::string self = target.substr(0, target.find("/moved"));
      return "HTTP/1.0 302 Found\r\nLocation: " + self + "/page\r\nContent-Length: 0\r\n\r\n";
    }
    return "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  });
  auto manager = LoggedIn();
  CSchedulerItem item;
  item.m_depth = 1;
  item.m_url = "http://127.0.0.1:" + std::to_string(origin.Port()) + GetParam().path;
  auto stored = Add(*manager, item);
  ASSERT_TRUE(stored);
  manager->SendPayload(Send(13, *stored));
  auto results = ResultsUntil(*manager, GetParam().lastCode);
  // The request's own report comes first; what the answer says follows.
  std::vector<std::pair<std::string, int32_t>> outcomes;
  for (const auto& result : results)
    if (result.first.rfind("Sent request", 0) != 0) outcomes.push_back(result);
  // The whole list is compared, so a missing, extra or reordered report fails the case.
  EXPECT_EQ(outcomes, GetParam().expected(origin.Port())) << origin.Requests() << " requests at the origin";
}

INSTANTIATE_TEST_SUITE_P(Origins, ScheduleResultTest, testing::ValuesIn(kResults),
                         [](const testing::TestParamInfo<ResultCase>& info) {
                           // The test framework accepts letters and digits in these names, so the
                           // case names contain no blanks or signs.
                           return std::string(info.param.name);
                         });

TEST_F(ScheduleTest, ABannedSiteAndARefusingOriginAreReportedOnTheItem) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto manager = LoggedIn();
  manager->SendPayload(ObjectMessage(25, 0, '+', "CSite", SiteBytes(0, "banned", "banned.test", true)));
  // Waiting for the answer makes sure that the ban is in the site list before the first item runs.
  ASSERT_EQ(manager->Read(1).size(), 1u);
  struct Case {
    std::string url;
    std::pair<std::string, int32_t> outcome;
  } cases[] = {
      {"http://banned.test/", {"Forbidden", 403}},
      {"http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/",
       {"Service Unavailable", 503}},
  };
  for (const Case& c : cases) {
    CSchedulerItem item;
    item.m_depth = 1;
    item.m_url = c.url;
    auto stored = Add(*manager, item);
    ASSERT_TRUE(stored);
    manager->SendPayload(Send(13, *stored));
    auto results = ResultsUntil(*manager, c.outcome.second);
    ASSERT_FALSE(results.empty()) << c.url;
    // Just the last result is compared, because reports on the request itself may come before it.
    EXPECT_EQ(results.back(), c.outcome) << c.url;
  }
}

}  // namespace
