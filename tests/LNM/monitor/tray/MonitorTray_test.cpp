// The monitor's tray component: which picture the link state shows, its animations, and how
// the icon and the open windows follow it, against a fake desktop icon.
#include <QWidget>
#include <memory>

#include "LNM/monitor/tray/MonitorIcons.h"
#include "LNM/monitor/tray/MonitorTray.h"
#include "tests/LNM/monitor/MonitorTestSupport.h"

namespace {

using namespace monitor_test;
namespace icons = monitor_icons;

class MonitorTrayTest : public testing::Test {
 protected:
  void SetUp() override {
    tz::SetTickSource([this] { return m_now; });
    m_tray.SetFactory([this] { return std::make_unique<FakeTray>(m_state); });
  }
  void TearDown() override { tz::SetTickSource(nullptr); }
  static CMonitorTray::LinkState Word(int32_t status) { return {status, false, 0}; }

  uint32_t m_now = 1000000;
  std::shared_ptr<FakeTray::State> m_state = std::make_shared<FakeTray::State>();
  CMonitorTray m_tray;
};

TEST_F(MonitorTrayTest, TheWordChoosesThePicture) {
  const std::vector<std::pair<int32_t, int>> cases = {
      {1, icons::kConnected},   {17, icons::kConnected},  {3, icons::kConnected}, {2, icons::kOffline},
      {0, icons::kUnavailable}, {4, icons::kUnavailable}, {6, icons::kOffline},
  };
  for (const auto& [word, icon] : cases) EXPECT_EQ(m_tray.StateIconId(Word(word)), icon) << word;
}

TEST_F(MonitorTrayTest, DialingBlinksAndTrafficRunsItsCycleForASecond) {
  // The blink: the picture shown changes no sooner than half a second after the last change.
  std::vector<int> blink;
  for (const uint32_t at : {0u, 100u, 499u, 500u, 600u, 999u, 1000u, 1001u}) {
    m_now = 1000000 + at;
    blink.push_back(m_tray.StateIconId(Word(8)));
  }
  EXPECT_EQ(blink, (std::vector<int>{107, 105, 105, 105, 107, 107, 107, 105}));

  // Traffic: a frame every 200 ms from the cycle, then connected once a second has passed.
  const uint32_t traffic = m_now;
  std::vector<int> frames;
  for (uint32_t at = 0; at <= 1200; at += 100) {
    m_now = traffic + at;
    frames.push_back(m_tray.StateIconId({1, true, traffic}));
  }
  EXPECT_EQ(frames, (std::vector<int>{107, 107, 99, 99, 107, 107, 99, 99, 99, 99, 99, 99, 99}));
  // No traffic seen yet: connected, whatever the time.
  EXPECT_EQ(m_tray.StateIconId({1, false, m_now}), icons::kConnected);
}

TEST_F(MonitorTrayTest, TheIconChangesOnlyWithItsPictureOrTipAndComesBackWhenTheDesktopLostIt) {
  bool clicked = false;
  m_state->available = false;
  EXPECT_FALSE(m_tray.Add(Word(4), "unavailable", [&](ITrayIcon::Click, QPoint) { clicked = true; }));
  EXPECT_TRUE(m_tray.IconAdded()) << "counted as added: the next change adds it again";
  EXPECT_EQ(m_tray.ShownIcon(), -1);
  m_state->available = true;
  EXPECT_TRUE(m_tray.Refresh(Word(2), "offline"));
  EXPECT_TRUE(m_state->shown);
  EXPECT_EQ(m_state->image, icons::kOffline);
  EXPECT_EQ(m_state->tip, "offline");
  EXPECT_EQ(m_tray.ShownIcon(), icons::kOffline);

  // Nothing new: the icon is left alone.
  const size_t images = m_state->images.size();
  EXPECT_FALSE(m_tray.Refresh(Word(2), "offline"));
  EXPECT_EQ(m_state->images.size(), images);
  // The tip alone changes it, too.
  EXPECT_TRUE(m_tray.Refresh(Word(2), "offline, and more"));
  EXPECT_EQ(m_state->tip, "offline, and more");

  // The desktop's panel restarted and lost the icon: the next change adds it again.
  m_state->shown = false;
  const int adds = m_state->adds;
  EXPECT_TRUE(m_tray.Refresh(Word(1), "online"));
  EXPECT_EQ(m_state->adds, adds + 1);
  EXPECT_TRUE(m_state->shown);
  EXPECT_EQ(m_state->image, icons::kConnected);

  // The icon's clicks reach the handler it was added with.
  static_cast<FakeTray*>(m_tray.Icon())->Click(ITrayIcon::Click::kContext);
  EXPECT_TRUE(clicked);

  m_tray.Remove();
  EXPECT_FALSE(m_state->shown);
  EXPECT_FALSE(m_tray.IconAdded());
  EXPECT_FALSE(m_tray.Modify(Word(2), "offline")) << "nothing to modify once removed";
}

TEST_F(MonitorTrayTest, OpenWindowsShowThePictureUntilTheyGo) {
  ASSERT_TRUE(m_tray.Add(Word(2), "offline", nullptr));
  auto window = std::make_unique<QWidget>();
  auto other = std::make_unique<QWidget>();
  m_tray.RegisterIconWindow(window.get());
  m_tray.RegisterIconWindow(other.get());
  EXPECT_EQ(m_tray.IconWindowCount(), 2u);
  EXPECT_EQ(window->windowIcon().pixmap(16, 16).toImage(),
            MonitorIcon(icons::kOffline).pixmap(16, 16).toImage());
  other.reset();
  EXPECT_EQ(m_tray.IconWindowCount(), 1u);
  EXPECT_TRUE(m_tray.Refresh(Word(1), "online"));
  EXPECT_EQ(window->property("tzIconId").toInt(), icons::kConnected);
  EXPECT_EQ(window->windowIcon().pixmap(16, 16).toImage(),
            MonitorIcon(icons::kConnected).pixmap(16, 16).toImage());
}

}  // namespace
