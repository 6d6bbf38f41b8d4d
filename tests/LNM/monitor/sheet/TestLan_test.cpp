// The Test page against a fake engine on a loopback socket: the blocks it sends, the echoes it
// counts and the figures it shows, with the test's own clock and ticks where a figure depends
// on them.
#include <QLabel>
#include <QPushButton>

#include "LNM/monitor/link/EngineLink.h"
#include "LNM/monitor/sheet/TestLan.h"
#include "tests/LNM/monitor/PageTestSupport.h"

namespace {

using namespace monitor_test;
using namespace std::chrono_literals;

constexpr size_t kBlock = CTestLan::kBlockBytes;
// The blocks one tick sends to an engine that takes them at once.
constexpr size_t kPerTick = CTestLan::kMaxQueuedFrames;

class TestLanTest : public PageTest {
 protected:
  CTestLan* MakePage() {
    auto* page = new CTestLan(*m_app);
    m_host = std::make_unique<PageHost>(*m_app, page);
    m_page = page;
    return page;
  }
  void TearDown() override {
    m_host.reset();
    PageTest::TearDown();
  }
  QPushButton* Button(int id) const { return m_page->Control<QPushButton>(id); }
  QString Text(int id) const { return m_page->Control<QLabel>(id)->text(); }
  size_t Blocks() const { return m_server->CountOf("2009"); }
  // The engine echoes every block with `length` bytes, the first m_echoLimit blocks only.
  void EchoWith(size_t length) {
    m_server->onMessage = [this, length](CConfigClientSocket& from, const std::string& text) {
      if (text != "2009" || m_echoed >= m_echoLimit) return;
      ++m_echoed;
      std::string echo(length, '\0');
      echo.replace(0, 8, "1007 1 +");
      from.Send(echo);
    };
  }
  size_t m_echoed = 0;
  size_t m_echoLimit = SIZE_MAX;

  std::unique_ptr<PageHost> m_host;
  QPointer<CTestLan> m_page;
};

TEST_F(TestLanTest, TheFirstBlockGoesOutAtStartAndTheButtonsFollowTheTest) {
  MakePage();
  EXPECT_TRUE(m_page->TickTimer().isActive());
  EXPECT_EQ(m_page->TickTimer().interval(), CTestLan::kStoppedIntervalMs);
  EXPECT_FALSE(Button(CTestLan::kStart)->isHidden());
  EXPECT_TRUE(Button(CTestLan::kStart)->isEnabled());
  EXPECT_TRUE(Button(CTestLan::kStart)->isDefault());
  EXPECT_TRUE(Button(CTestLan::kStop)->isHidden());
  EXPECT_EQ(Text(CTestLan::kSendResult).toStdString(), "0 Bytes (0.00 KB/sec)");

  Button(CTestLan::kStart)->click();
  // Before any tick and before the event loop ran.
  EXPECT_EQ(m_page->BytesSent(), kPerTick * kBlock);
  EXPECT_TRUE(m_page->IsTesting());
  EXPECT_EQ(m_page->TickTimer().interval(), CTestLan::kTestingIntervalMs);
  EXPECT_TRUE(Button(CTestLan::kStart)->isHidden());
  EXPECT_FALSE(Button(CTestLan::kStop)->isHidden());
  EXPECT_TRUE(Button(CTestLan::kStop)->isEnabled());
  EXPECT_TRUE(Button(CTestLan::kStop)->isDefault());
  EXPECT_FALSE(Button(CTestLan::kStart)->isDefault());
  ASSERT_TRUE(PumpUntil([&] { return Blocks() >= 1; }));
  const std::string& block = m_server->Payloads().front();
  ASSERT_EQ(block.size(), kBlock);
  EXPECT_EQ(block.substr(0, 4), "2009");
  EXPECT_EQ(block.find_first_not_of('\0', 4), std::string::npos) << "zeros after the code";

  // The real timer sends more while the loop runs.
  ASSERT_TRUE(PumpUntil([&] { return Blocks() >= kPerTick + 1; }));
  Button(CTestLan::kStop)->click();
  EXPECT_FALSE(m_page->IsTesting());
  EXPECT_EQ(m_page->TickTimer().interval(), CTestLan::kStoppedIntervalMs);
  EXPECT_FALSE(Button(CTestLan::kStart)->isHidden());
  EXPECT_TRUE(Button(CTestLan::kStop)->isHidden());
  EXPECT_TRUE(Button(CTestLan::kStart)->isDefault());
  const uint64_t sent = m_page->BytesSent();
  PumpFor(300ms);
  EXPECT_EQ(m_page->BytesSent(), sent) << "no block after a stop";
  ASSERT_TRUE(PumpUntil([&] { return Blocks() * kBlock == sent; }));
}

TEST_F(TestLanTest, OnTheInjectedTickAHundredBlocksInOneSecondShowTheirRate) {
  MakePage();
  const uint32_t start = m_env.now;
  Button(CTestLan::kStart)->click();
  // The test runs the ticks itself, 10 ms apart on its clock.
  m_page->TickTimer().stop();
  for (size_t tick = 1; tick < 100 / kPerTick; ++tick) {
    // The engine took every block so far, so nothing waits on the link.
    ASSERT_TRUE(PumpUntil([&] {
      return Blocks() == tick * kPerTick && m_app->EngineLink()->QueuedFrames() == 0;
    })) << tick;
    m_env.now += 10;
    m_page->OnTimer();
  }
  EXPECT_EQ(m_page->BytesSent(), 100 * kBlock);
  m_env.now = start + 1000;
  Button(CTestLan::kStop)->click();
  EXPECT_EQ(m_page->SendResult().toStdString(), "1,024,000 Bytes (1,000.00 KB/sec)");
  EXPECT_EQ(Text(CTestLan::kSendResult), m_page->SendResult());
  EXPECT_EQ(Text(CTestLan::kReceiveResult).toStdString(), "0 Bytes (0.00 KB/sec)");
  ASSERT_TRUE(PumpUntil([&] { return Blocks() == 100; }));
}

TEST_F(TestLanTest, EchoesCountTheirOwnLengthAlsoAfterAStop) {
  EchoWith(4000);
  MakePage();
  const uint32_t start = m_env.now;
  Button(CTestLan::kStart)->click();
  m_page->TickTimer().stop();
  for (int tick = 0; tick < 3; ++tick) {
    m_env.now += 10;
    m_page->OnTimer();
  }
  m_env.now = start + 2000;
  // Stopped before the engine saw a block: every echo comes after the stop, and sends
  // nothing more.
  Button(CTestLan::kStop)->click();
  EXPECT_EQ(m_page->BytesReceived(), 0u);
  ASSERT_EQ(m_page->BytesSent(), 16 * kBlock);
  ASSERT_TRUE(PumpUntil([&] { return m_page->BytesReceived() == 16 * 4000u; }));
  EXPECT_EQ(Text(CTestLan::kReceiveResult).toStdString(), "64,000 Bytes (31.25 KB/sec)");
  EXPECT_EQ(Text(CTestLan::kSendResult).toStdString(), "163,840 Bytes (80.00 KB/sec)");
  EXPECT_EQ(m_page->BytesSent(), 16 * kBlock);
  RenderPage(m_host->Dialog(), "monitor-page-test");
}

TEST_F(TestLanTest, WhileTestingTheFiguresShowAtMostEveryHalfSecond) {
  EchoWith(kBlock);
  m_echoLimit = 2;
  MakePage();
  Button(CTestLan::kStart)->click();
  m_page->TickTimer().stop();
  const QString before = Text(CTestLan::kSendResult);
  ASSERT_TRUE(PumpUntil([&] { return m_page->BytesReceived() == 2 * kBlock; }));
  // Each echo sent one more block.
  ASSERT_TRUE(PumpUntil([&] { return Blocks() == kPerTick + 2; }));
  m_env.now += 499;
  m_page->OnTimer();
  EXPECT_EQ(Text(CTestLan::kSendResult), before) << "no figures before 500 ms";
  m_env.now += 1;
  m_page->OnTimer();
  ASSERT_EQ(m_page->BytesSent(), (3 * kPerTick + 2) * kBlock);
  EXPECT_EQ(Text(CTestLan::kSendResult).toStdString(), "143,360 Bytes (280.00 KB/sec)");
  EXPECT_EQ(Text(CTestLan::kReceiveResult).toStdString(), "20,480 Bytes (40.00 KB/sec)");
  // The next echo comes within the same half second: the figures stay.
  m_echoLimit = 3;
  m_page->OnTimer();
  ASSERT_TRUE(PumpUntil([&] { return m_page->BytesReceived() == 3 * kBlock; }));
  EXPECT_EQ(Text(CTestLan::kReceiveResult).toStdString(), "20,480 Bytes (40.00 KB/sec)");
}

// The echoes keep the blocks flowing between ticks: an engine that answers at once is
// measured at the link's pace, not at one block per tick.
TEST_F(TestLanTest, EchoesSendTheNextBlocksWithoutWaitingForATick) {
  EchoWith(kBlock);
  MakePage();
  Button(CTestLan::kStart)->click();
  m_page->TickTimer().stop();
  EXPECT_EQ(m_page->BytesSent(), kPerTick * kBlock) << "several blocks in flight from the start";
  // Only the start's own tick ran; a hundred ticks' worth of blocks still go and come back.
  ASSERT_TRUE(PumpUntil([&] { return m_page->BytesReceived() >= 400 * kBlock; }, 20s));
  EXPECT_GE(m_page->BytesSent(), m_page->BytesReceived());
  EXPECT_LE(m_page->BytesSent() - m_page->BytesReceived(), kPerTick * kBlock)
      << "no more than that in flight";
  Button(CTestLan::kStop)->click();
  const uint64_t sent = m_page->BytesSent();
  ASSERT_TRUE(PumpUntil([&] { return m_page->BytesReceived() == sent; }));
  EXPECT_EQ(m_page->BytesSent(), sent) << "echoes after the stop send nothing";
}

TEST_F(TestLanTest, DialingStopsAndDisablesTheTestUntilTheWordReturns) {
  MakePage();
  Button(CTestLan::kStart)->click();
  ASSERT_TRUE(m_page->IsTesting());
  // The running timer sees the word at its next tick.
  SetWord(8);
  ASSERT_TRUE(PumpUntil([&] { return !m_page->IsTesting(); }));
  EXPECT_EQ(m_page->TickTimer().interval(), CTestLan::kStoppedIntervalMs);
  EXPECT_FALSE(Button(CTestLan::kStart)->isHidden());
  EXPECT_FALSE(Button(CTestLan::kStart)->isEnabled());
  for (int id :
       {CTestLan::kSendLabel, CTestLan::kSendResult, CTestLan::kReceiveLabel, CTestLan::kReceiveResult})
    EXPECT_FALSE(m_page->Control(id)->isEnabled()) << id;
  // A start while dialing ends in its own first tick, before any block.
  m_page->StartTest();
  EXPECT_FALSE(m_page->IsTesting());
  EXPECT_EQ(m_page->BytesSent(), 0u);

  // The word returns with the next 2001.
  SetWord(2);
  EXPECT_TRUE(Button(CTestLan::kStart)->isEnabled());
  EXPECT_TRUE(m_page->Control(CTestLan::kSendResult)->isEnabled());
}

TEST_F(TestLanTest, ApplyStopsARunningTestFirst) {
  MakePage();
  Button(CTestLan::kStart)->click();
  ASSERT_TRUE(m_page->IsTesting());
  EXPECT_TRUE(m_page->OnApply());
  EXPECT_FALSE(m_page->IsTesting());
  const uint64_t sent = m_page->BytesSent();
  PumpFor(100ms);
  EXPECT_EQ(m_page->BytesSent(), sent);
}

TEST_F(TestLanTest, AnEngineThatNeverEchoesNorReadsHoldsAtMostFourQueuedBlocks) {
  MakePage();
  Button(CTestLan::kStart)->click();
  m_page->TickTimer().stop();
  CEngineLink* link = m_app->EngineLink();
  // The engine's side runs on this thread: while the ticks run without the event loop, it
  // reads nothing and the kernel's buffers fill, then the link's queue.
  int ticks = 0;
  int fullAt = -1;
  uint64_t sentWhenFull = 0;
  for (; ticks < 6000 && (fullAt < 0 || ticks < fullAt + 50); ++ticks) {
    m_page->OnTimer();
    ASSERT_LE(link->QueuedFrames(), CTestLan::kMaxQueuedFrames);
    ASSERT_LE(link->QueuedBytes(), CTestLan::kMaxQueuedFrames * (kBlock + 4));
    if (fullAt < 0 && link->QueuedFrames() == CTestLan::kMaxQueuedFrames) {
      fullAt = ticks;
      sentWhenFull = m_page->BytesSent();
    }
  }
  ASSERT_GE(fullAt, 0) << "the queue never filled in " << ticks << " ticks";
  EXPECT_EQ(m_page->BytesSent(), sentWhenFull) << "ticks with a full queue send nothing";
  m_page->StopTest();
  ASSERT_TRUE(PumpUntil([&] { return Blocks() * kBlock == m_page->BytesSent(); }, 20s));
  EXPECT_EQ(link->QueuedFrames(), 0u);
}

TEST_F(TestLanTest, APageDestroyedWhileTestingSendsNoMore) {
  MakePage();
  Button(CTestLan::kStart)->click();
  ASSERT_TRUE(PumpUntil([&] { return Blocks() >= 3; }));
  m_host->DeletePage();
  ASSERT_TRUE(m_page.isNull());
  PumpFor(50ms);
  const size_t blocks = Blocks();
  PumpFor(200ms);
  EXPECT_EQ(Blocks(), blocks);
}

}  // namespace
