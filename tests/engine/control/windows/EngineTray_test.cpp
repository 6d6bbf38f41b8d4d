// The engine's tray on its own: the icon as ShowSystemTrayIcon and the link to the link
// monitor say, its tip, an icon the desktop lost, the owner's going, and the manager started
// from the host program's folder.
#include "engine/control/windows/EngineTray.h"

#include <sys/stat.h>

#include <QWidget>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "common/settings/SettingsStore.h"
#include "engine/control/settings/EngineSettings.h"
#include "engine/seams/EngineStrings.h"
#include "platform/registry/Registry.h"
#include "tests/engine/control/windows/FakeTrayIcon.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace {

// The tray under test gets its icons from a factory that returns fakes, and these report to m_log.
// Tests set the link state in m_linkUp and read the outcome from the log.
class EngineTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the framework skip the test body, so no test writes settings
    // without its temporary home.
    ASSERT_TRUE(m_home.Made());
    engine_strings::Register();
    m_tray.SetFactory([this](QWidget* owner) -> std::unique_ptr<ITrayIcon> {
      EXPECT_EQ(owner, &m_owner);
      return std::make_unique<FakeTrayIcon>(m_log);
    });
    m_tray.SetOwner(&m_owner, [this](ITrayIcon::Click, QPoint) { ++m_clicks; });
  }

  // Writes the mode to the registry and loads it from there. An ASSERT leaves only this function,
  // so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  void SetMode(uint32_t mode) {
    ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, std::string(kCorvantileBaseKey) + kSetupSection,
                                       "ShowSystemTrayIcon", mode));
    m_settings.LoadSetupSettings();
  }

  testsupport::TempHome m_home{"tztray"};
  CEngineSettings m_settings;
  bool m_linkUp = false;
  TrayLog m_log;
  int m_clicks = 0;
  QWidget m_owner;
  // Comes last because it uses the members above; it is destroyed first, while the owner widget
  // and the log still exist.
  CEngineTray m_tray{m_settings, [this] { return m_linkUp; }};
};

// Whether the icon shows after Add, and after the link to the monitor changes.
struct ModeCase {
  const char* name;
  uint32_t mode;
  bool linkUp;
  bool shown;           // after Add
  bool linkUpThen;      // the link's state afterwards
  bool shownAfterLink;  // after FollowMonitorLink
};

// The test framework finds this by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ModeCase& c, std::ostream* out) {
  *out << c.name;
}

class EngineTrayModeTest : public EngineTrayTest, public ::testing::WithParamInterface<ModeCase> {};

// Mode 0 never shows the icon, 1 always does, and 2 does so only while the link is down.
// LinkCameUpHides, for example, starts in mode 2 with the link down and the icon up, then the link
// rises and the icon must go.
TEST_P(EngineTrayModeTest, TheIconFollowsTheModeAndTheLink) {
  const ModeCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(SetMode(c.mode));
  m_linkUp = c.linkUp;
  EXPECT_EQ(m_tray.ShowsIcon(), c.shown);
  EXPECT_TRUE(m_tray.AddTrayIcon()) << "nothing to show is no failure";
  EXPECT_EQ(m_log.shown, c.shown);
  if (c.shown) {
    EXPECT_EQ(m_log.tip, kTipInitializing);
  }
  // Setting a tip succeeds even when the mode keeps the icon hidden.
  EXPECT_TRUE(m_tray.SetTrayTip("now"));
  if (c.shown) {
    EXPECT_EQ(m_log.tip, "now");
  }

  m_linkUp = c.linkUpThen;
  // m_linkUp is a plain flag that notifies nobody, so the tray has to be told to look at the link
  // again.
  m_tray.FollowMonitorLink();
  EXPECT_EQ(m_log.shown, c.shownAfterLink);
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineTrayModeTest,
                         ::testing::Values(ModeCase{"NeverShown", 0, false, false, false, false},
                                           ModeCase{"AlwaysShown", 1, true, true, false, true},
                                           ModeCase{"AlwaysShownLinkCameUp", 1, false, true, true, true},
                                           ModeCase{"LinkDownShows", 2, false, true, false, true},
                                           ModeCase{"LinkUpHides", 2, true, false, true, false},
                                           ModeCase{"LinkCameUpHides", 2, false, true, true, false},
                                           ModeCase{"LinkWentDownShows", 2, true, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTrayTest, AShownIconKeepsItsTipALostOneComesBackWithTheNewTip) {
  ASSERT_NO_FATAL_FAILURE(SetMode(1));
  ASSERT_TRUE(m_tray.AddTrayIcon());
  ASSERT_TRUE(m_tray.SetTrayTip("running"));
  EXPECT_TRUE(m_tray.AddTrayIcon());
  EXPECT_EQ(m_log.tip, "running") << "adding a shown icon changed its tip";
  EXPECT_EQ(m_log.Count("add"), 1u);

  // The desktop's shell restarted and lost the icon: the next tip puts it up again.
  m_log.failSetTip = true;
  // The fake refuses the tip, yet the call succeeds because the tray adds the same icon object
  // again with the new text.
  EXPECT_TRUE(m_tray.SetTrayTip("again"));
  EXPECT_TRUE(m_log.Has("add", "again"));
  EXPECT_EQ(m_log.created, 1) << "the icon object is kept";

  // A click on the icon reaches the owner's handler.
  ASSERT_NE(m_log.live, nullptr);
  m_log.live->Click(ITrayIcon::Click::kDoubleLeft, QPoint());
  EXPECT_EQ(m_clicks, 1);
}

TEST_F(EngineTrayTest, WithoutItsOwnerThereIsNoIcon) {
  ASSERT_NO_FATAL_FAILURE(SetMode(1));
  ASSERT_TRUE(m_tray.AddTrayIcon());
  // After this the tray has no owner to give an icon to, so adding and setting a tip report
  // failure, unlike an icon hidden by its mode. Removing must still be harmless, and no second
  // icon may be created.
  m_tray.Release();
  EXPECT_EQ(m_tray.Icon(), nullptr);
  EXPECT_FALSE(m_log.shown);
  EXPECT_EQ(m_log.live, nullptr) << "the icon was not freed with its owner";
  EXPECT_FALSE(m_tray.AddTrayIcon());
  EXPECT_FALSE(m_tray.SetTrayTip("tip"));
  m_tray.RemoveTrayIcon();
  EXPECT_EQ(m_log.created, 1);
}

TEST_F(EngineTrayTest, TheManagerStartsFromTheHostProgramsFolderUnlessAnotherIsSet) {
  const std::string folder = m_home.Path() + "/bin";
  std::filesystem::create_directories(folder);
  const std::string marker = m_home.Path() + "/started";
  {
    // The inner block closes the stream, so the script is fully written and no longer open for
    // writing when it is started.
    std::ofstream script(folder + "/TzManager");
    // The script writes its first argument to the marker file, which proves both that it ran and
    // what it was given.
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << marker << "'\n";
  }
  ::chmod((folder + "/TzManager").c_str(), 0755);

  EXPECT_FALSE(m_tray.StartManager({}, m_home.Path())) << "no manager there";
  EXPECT_FALSE(m_tray.StartManager({}, "relative")) << "a path that is not absolute";
  ASSERT_TRUE(m_tray.StartManager({"-ipmasks"}, folder));
  // The script runs as a separate process, and the shell creates the marker before printf fills
  // it. Polling for the complete text avoids accepting a file that is still empty.
  ASSERT_TRUE(testsupport::PumpUntil(
      [&] {
        std::ifstream in(marker);
        std::string text;
        return std::getline(in, text) && text == "-ipmasks";
      },
      10000));

  // The folder still holds the working script, so a failure here shows that there is no fallback
  // to it.
  m_tray.SetManagerProgram(m_home.Path() + "/absent");
  EXPECT_FALSE(m_tray.StartManager({}, folder)) << "the program set replaces the folder's";
}

}  // namespace
