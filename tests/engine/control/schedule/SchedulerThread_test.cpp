#include "engine/control/schedule/SchedulerThread.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/AutoGetSievemark.h"
#include "tests/common/records/RecordingSink.h"
#include "tests/common/records/ScheduleClock.h"
#include "tests/support/TempFolder.h"

namespace {

using L = ScheduleClock;

struct RecordingHost : CSchedulerHost {
  void QueueScheduledUrl(const std::string& url, int32_t, uint32_t handle, int32_t) override {
    queued.push_back(url + "#" + std::to_string(handle));
  }
  void BroadcastItemChanged(const CSchedulerItem& item) override { changed.push_back(item.GetObjectId()); }
  void BroadcastItemDeleted(uint32_t handle, const char* className) override {
    deleted.push_back(std::to_string(handle) + " " + className);
  }
  std::vector<std::string> queued;
  std::vector<uint32_t> changed;
  std::vector<std::string> deleted;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> Names(const CSchedulerThread& scheduler) {
  std::vector<std::string> names;
  scheduler.ForEach([&](const CSchedulerItem& item) {
    names.push_back(std::string(item.GetClassName()) + ":" + item.m_name);
  });
  return names;
}

class SchedulerThreadTest : public testing::Test {
 protected:
  SchedulerThreadTest() { m_clock.SetWall(L::Local(2026, 6, 1, 12)); }

  std::unique_ptr<CSchedulerThread> Make() {
    return std::make_unique<CSchedulerThread>(m_folder / "engine.SCH", m_handles, m_host, &m_sink);
  }
  // Three items, one of them the list download, saved in the file.
  std::string WriteThree() {
    auto scheduler = Make();
    for (const char* name : {"one", "two"}) {
      auto item = std::make_unique<CSchedulerItem>();
      item->m_name = name;
      scheduler->Add(std::move(item));
    }
    auto list = std::make_unique<CAutoGetSievemark>("lists.test");
    list->m_name = "lists";
    scheduler->Add(std::move(list));
    scheduler.reset();
    return ReadFile(m_folder / "engine.SCH");
  }

  ScheduleClock m_clock{"UTC"};
  testsupport::TempHome m_folder;
  CRecordHandles m_handles;
  RecordingHost m_host;
  RecordingSink m_sink;
};

TEST_F(SchedulerThreadTest, ReloadKeepsEachItemsClassWithFreshHandles) {
  WriteThree();
  auto first = Make();
  const std::vector<std::string> expected = {"CSchedulerItem:one", "CSchedulerItem:two",
                                             "CAutoGetSievemark:lists"};
  EXPECT_EQ(Names(*first), expected);
  std::vector<uint32_t> handles;
  first->ForEach([&](const CSchedulerItem& item) { handles.push_back(item.GetObjectId()); });
  first.reset();
  auto second = Make();
  second->ForEach([&](const CSchedulerItem& item) {
    for (uint32_t old : handles) EXPECT_NE(item.GetObjectId(), old);
  });
  EXPECT_EQ(Names(*second), expected);
}

TEST_F(SchedulerThreadTest, AFileCutAtAnyByteLoadsTheBackupOrNothingAndIsReported) {
  const std::string whole = WriteThree();
  ASSERT_GT(whole.size(), 100u);
  const std::string path = m_folder / "engine.SCH";
  for (const bool withBackup : {true, false}) {
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      WriteFile(path, whole.substr(0, cut));
      std::remove((path + ".Bad").c_str());
      if (withBackup) {
        WriteFile(path + ".Backup", whole);
      } else {
        std::remove((path + ".Backup").c_str());
      }
      m_sink.reports.clear();
      auto scheduler = Make();
      EXPECT_EQ(scheduler->GetCount(), withBackup ? 3u : 0u) << "cut at " << cut;
      bool reported = false;
      for (const auto& report : m_sink.reports) reported = reported || report.kind == kErrorArchive;
      EXPECT_TRUE(reported) << "cut at " << cut;
      if (withBackup) {
        EXPECT_EQ(ReadFile(path + ".Bad"), whole.substr(0, cut));
      }
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST_F(SchedulerThreadTest, ADirtyScheduleIsSavedOnlyAfterFiveMinutesOfTicks) {
  m_clock.SetTick(1000);
  auto scheduler = Make();
  uint32_t handle = scheduler->Add(std::make_unique<CSchedulerItem>())->GetObjectId();
  const std::string path = m_folder / "engine.SCH";
  const std::string saved = ReadFile(path);
  scheduler->SetResult(handle, "Received scheduled information from server.", 200);
  EXPECT_EQ(m_host.changed, std::vector<uint32_t>{handle});
  EXPECT_TRUE(scheduler->IsDirty());
  m_clock.SetTick(1000 + CSchedulerThread::kSaveAfterMs);
  scheduler->TimerTick();
  EXPECT_TRUE(scheduler->IsDirty());
  EXPECT_EQ(ReadFile(path), saved);
  m_clock.SetTick(1000 + CSchedulerThread::kSaveAfterMs + 1);
  scheduler->TimerTick();
  EXPECT_FALSE(scheduler->IsDirty());
  EXPECT_NE(ReadFile(path).find("Received scheduled information from server."), std::string::npos);

  // A result for an item that is gone finds nothing, even with a handle that was reused
  // nowhere.
  EXPECT_EQ(scheduler->Delete(handle), handle);
  scheduler->SetResult(handle, "late", 500);
  EXPECT_FALSE(scheduler->IsDirty());
  EXPECT_EQ(m_host.changed.size(), 1u);
}

TEST_F(SchedulerThreadTest, TheTimerRunsADueItemAndRemovesAFinishedOneWithItsClass) {
  auto scheduler = Make();
  auto item = std::make_unique<CAutoGetSievemark>("lists.test");
  item->m_scheduleType = CSchedulerItem::kOnce;
  item->m_deleteWhenDone = 1;
  item->m_start = L::Local(2026, 6, 1, 12, 30);
  const uint32_t handle = scheduler->Add(std::move(item))->GetObjectId();
  scheduler->TimerTick();
  EXPECT_TRUE(m_host.queued.empty());
  m_clock.SetWall(L::Local(2026, 6, 1, 12, 30));
  scheduler->TimerTick();
  scheduler->TimerTick();
  EXPECT_EQ(m_host.queued,
            std::vector<std::string>{"http://lists.test/ControlLists/#" + std::to_string(handle)});
  EXPECT_EQ(m_host.deleted, std::vector<std::string>{std::to_string(handle) + " CAutoGetSievemark"});
  EXPECT_EQ(scheduler->GetCount(), 0u);
  scheduler.reset();
  EXPECT_EQ(Make()->GetCount(), 0u);
}

}  // namespace
