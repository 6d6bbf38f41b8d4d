// The splash window and the status texts of start-up.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <mutex>
#include <thread>

#include "engine/seams/EngineStrings.h"
#include "tests/engine/control/app/EngineAppFixture.h"
#include "tests/support/StartUpStatuses.h"

namespace {

// One reported status, copied out of the callback's arguments so that it can be compared after the
// call has returned.
struct Status {
  int id;
  int zero;
  std::string text;
};

// Guards g_statuses, so that a status reported from a thread other than the test's cannot race
// with a read or a clear.
std::mutex g_statusLock;
std::vector<Status> g_statuses;

// A null text is stored as "<null>", because building a std::string from a null pointer is
// undefined; a missing text then shows up as a failed comparison.
void RecordStatus(int32_t id, int32_t zero, const char* text) {
  std::lock_guard<std::mutex> lock(g_statusLock);
  g_statuses.push_back({id, zero, text ? text : "<null>"});
}

// Returns a copy made under the lock, so callers can walk the list while further statuses are
// recorded.
std::vector<Status> Statuses() {
  std::lock_guard<std::mutex> lock(g_statusLock);
  return g_statuses;
}

class SplashTest : public EngineAppTest {
 protected:
  // The callback is taken away before the base class tears down, so nothing reported from then on
  // is recorded. The list is global and outlives the fixture, so it is emptied for the next test.
  void TearDown() override {
    App().SetStatusCallback(nullptr);
    EngineAppTest::TearDown();
    std::lock_guard<std::mutex> lock(g_statusLock);
    g_statuses.clear();
  }
};

// A failed ASSERT leaves only this function, which is why callers wrap it in
// ASSERT_NO_FATAL_FAILURE. The size check comes first because the loop indexes both lists by the
// same i.
void ExpectStartUpStatuses() {
  const std::vector<Status> got = Statuses();
  ASSERT_EQ(got.size(), kStartUpStatuses.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].id, kStartUpStatuses[i].first);
    EXPECT_EQ(got[i].zero, 0);
    EXPECT_EQ(got[i].text, kStartUpStatuses[i].second);
  }
}

TEST_F(SplashTest, StatusTextsReachTheHostInOrder) {
  App().SetStatusCallback(&RecordStatus);
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_NO_FATAL_FAILURE(ExpectStartUpStatuses());
  EXPECT_EQ(Window().StatusText(), "Accepting Connections");
  EXPECT_TRUE(Window().IsSplashVisible());
  EXPECT_TRUE(Window().isVisible());
}

TEST_F(SplashTest, CallbackSetAfterStartUpReceivesNothingOfIt) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  App().SetStatusCallback(&RecordStatus);
  // Runs whatever start-up left in the event queue, so a status delivered late would reach the
  // callback and fail the test.
  QCoreApplication::processEvents();
  EXPECT_EQ(App().ShutDown(), 1);
  EXPECT_TRUE(Statuses().empty());
}

TEST_F(SplashTest, StatusPostedFromAnotherThreadIsPaintedButNotReported) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  // The category lists' loader posts a status of its own while it runs: once it has ended and
  // its post has been painted, nothing can paint over the one posted here.
  ASSERT_TRUE(PumpUntil([] { return !App().SievemarkLists().IsLoaderBusy(); }));
  QCoreApplication::processEvents();
  App().SetStatusCallback(&RecordStatus);
  std::thread other([] { TestEngine::App().PostStatus(199); });
  // Once joined, the post has been made; the window's text changes when PumpUntil runs the events
  // on this thread.
  other.join();
  EXPECT_TRUE(PumpUntil([] { return Window().StatusText() == "Initializing Scheduler"; }));
  EXPECT_TRUE(Statuses().empty());
}

TEST_F(SplashTest, WithoutSplashTheWindowLiesOffTheScreenAndStatusStillReachesTheHost) {
  // Written before the engine starts, so that start-up finds the value.
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "DisplaySplash", 0));
  App().SetStatusCallback(&RecordStatus);
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_NO_FATAL_FAILURE(ExpectStartUpStatuses());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect window = Window().frameGeometry();
  EXPECT_FALSE(screen.intersects(window)) << "window at " << window.x() << "," << window.y();
  EXPECT_EQ(window.left(), screen.left() + 100);
  // QRect::bottom() is top + height - 1: on a screen 1080 high at the origin it is 1079, so the
  // window's top is expected at 1179.
  EXPECT_EQ(window.top(), screen.bottom() + 100);
}

TEST_F(SplashTest, WithSplashTheWindowIsCentred) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const int w = Window().width();
  const int h = Window().height();
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  // Half the window's size is rounded up: a width of 401 on a screen 1920 wide gives 960 - 201 =
  // 759.
  EXPECT_EQ(Window().x(), screen.width() / 2 - (w + 1) / 2);
  EXPECT_EQ(Window().y(), screen.height() / 2 - (h + 1) / 2);
  EXPECT_TRUE(screen.contains(Window().frameGeometry()));
}

TEST(VersionLine, CutTwiceAtTheLastDot) {
  engine_strings::Register();
  EXPECT_EQ(CTzEngineWnd::VersionLineFor("2.0.1.0"), "Version 2.0");
  EXPECT_EQ(CTzEngineWnd::VersionLineFor("10.12.3.45"), "Version 10.12");
}

TEST_F(SplashTest, WindowShowsTheBuildsVersionLine) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  EXPECT_EQ(Window().VersionLine().toStdString(), "Version 2.0");
  EXPECT_EQ(Window().windowTitle().toStdString(), "Corvantile");
}

TEST_F(SplashTest, EnterAndEscapeDoNotCloseTheSplash) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  QTest::keyClick(&Window(), Qt::Key_Return);
  QTest::keyClick(&Window(), Qt::Key_Escape);
  // QDialog's accept and reject are virtual, so calls through the base reference still run the
  // window's own overrides, without going through a key press.
  QDialog& dialog = Window();
  dialog.accept();
  dialog.reject();
  EXPECT_EQ(Inspect(App()).MainWindow(), &Window());
  EXPECT_TRUE(Window().isVisible());
}

}  // namespace
