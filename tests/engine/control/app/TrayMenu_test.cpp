// The tray menu: which rows it has under the SysTray* settings, their flags and texts, the
// real popup built from them, and the commands behind the rows.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include "common/desktop/MenuItemList.h"
#include "tests/engine/control/app/EngineAppFixture.h"

namespace {

// A short name for the id that marks a separator. The tests tell separators from command rows by
// it alone.
constexpr int32_t kSep = CMenuItemDesc::kSeparator;

// A flat copy of one menu item. It lets a whole menu be compared and printed as text, without
// keeping the CMenuItemList around.
struct Row {
  int32_t id;
  uint32_t flags;
  std::string text;
};

// Copies the items in menu order. A separator's text is not read but set to an empty string, so it
// equals kSeparator whatever its item holds.
std::vector<Row> Rows(const CMenuItemList& items) {
  std::vector<Row> rows;
  for (size_t i = 0; i < items.GetCount(); ++i) {
    const CMenuItemDesc& item = items.GetAt(i);
    rows.push_back(
        {item.GetCommandId(), item.GetFlags(), item.GetCommandId() == kSep ? std::string() : item.GetText()});
  }
  return rows;
}

// Row has no comparison or printer, so tests compare these strings instead, and a failure shows
// both menus in full. Prefetch(8) becomes "1044/8/Pre&fetch; ".
std::string Describe(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& row : rows) {
    out += std::to_string(row.id) + "/" + std::to_string(row.flags) + "/" + row.text + "; ";
  }
  return out;
}

// The popup test expects this row to become the menu's default action. Describe prints its flags
// in decimal, as 4096.
const Row kProperties{1036, 0x1000, "&Properties..."};
const Row kSeparator{kSep, 0, ""};
const Row kCancelPrefetch{1041, 0, "Cancel P&refetch Requests"};
const Row kCancelScheduled{1042, 0, "Cancel &Scheduled Requests"};
const Row kShutDown{1037, 0, "S&hut Down Corvantile"};
// The flags are 8 for a checked row and 0 for an unchecked one. The popup test ties the same bit
// to QAction::isChecked.
Row Prefetch(uint32_t flags) {
  return {1044, flags, "Pre&fetch"};
}
Row Filtering(uint32_t flags) {
  return {1040, flags, "&Filtering"};
}

// One set of stored settings and the complete menu it must give. The name becomes part of the
// test's name, so GoogleTest needs it to be unique and made of letters, digits or underscores.
struct MenuCase {
  const char* name;
  uint32_t sysTrayPrefetch;
  uint32_t sysTrayFiltering;
  uint32_t sysTraySievemark;
  uint32_t prefetchEnabled;
  uint32_t enableFiltering;
  std::vector<Row> expected;
};

// Puts the toggle rows into the fixed part of the menu. They bring a separator of their own only
// when there is at least one: Menu({}) has 6 rows and Menu({Prefetch(8)}) has 8.
std::vector<Row> Menu(std::vector<Row> toggles) {
  std::vector<Row> rows{kProperties, kSeparator};
  const bool any = !toggles.empty();
  for (Row& row : toggles) rows.push_back(std::move(row));
  if (any) rows.push_back(kSeparator);
  for (const Row& row : {kCancelPrefetch, kCancelScheduled, kSeparator, kShutDown}) rows.push_back(row);
  return rows;
}

class TrayMenuTest : public EngineAppTest {};

class TrayMenuRowsTest : public TrayMenuTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(TrayMenuRowsTest, RowsAndFlagsFollowTheSettings) {
  const MenuCase& c = GetParam();
  // The settings are written before StartEngine, so the engine already finds them when it starts.
  // The running-change test covers the other order.
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "SysTrayEnablePrefetching", c.sysTrayPrefetch));
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "SysTrayEnableFiltering", c.sysTrayFiltering));
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "SysTrayEnableSievemark", c.sysTraySievemark));
  ASSERT_NO_FATAL_FAILURE(SetDword(kPrefetchSection, "PrefetchEnabled", c.prefetchEnabled));
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "EnableFiltering", c.enableFiltering));
  // This is on in every case, so a missing Sievemark row cannot be put down to the feature being
  // switched off.
  ASSERT_NO_FATAL_FAILURE(SetDword(kSievemarkSection, "EnableSievemark", 1));
  ASSERT_NO_FATAL_FAILURE(StartEngine());

  CMenuItemList items;
  Window().BuildTrayMenu(items);
  const std::vector<Row> rows = Rows(items);
  EXPECT_EQ(Describe(rows), Describe(c.expected));
}

// No category list is loaded, so the Sievemark row never shows, whatever its setting.
INSTANTIATE_TEST_SUITE_P(
    Settings, TrayMenuRowsTest,
    ::testing::Values(MenuCase{"AllOnAllChecked", 1, 1, 1, 1, 1, Menu({Prefetch(8), Filtering(8)})},
                      MenuCase{"AllOnNoneChecked", 1, 1, 1, 0, 0, Menu({Prefetch(0), Filtering(0)})},
                      MenuCase{"PrefetchCheckedOnly", 1, 1, 0, 1, 0, Menu({Prefetch(8), Filtering(0)})},
                      MenuCase{"FilteringCheckedOnly", 1, 1, 0, 0, 1, Menu({Prefetch(0), Filtering(8)})},
                      MenuCase{"PrefetchRowOnly", 1, 0, 0, 1, 1, Menu({Prefetch(8)})},
                      MenuCase{"FilteringRowOnly", 0, 1, 1, 1, 1, Menu({Filtering(8)})},
                      MenuCase{"SievemarkAloneShowsNoToggleNorItsSeparator", 0, 0, 1, 1, 1, Menu({})},
                      MenuCase{"NoToggles", 0, 0, 0, 1, 1, Menu({})}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

// Nothing is stored beforehand, so the test rests on the settings the fixture starts with. After
// the two setters the Prefetch row must be unchecked and the Filtering row gone, which holds only
// if BuildTrayMenu reads the current settings at each call.
TEST_F(TrayMenuTest, CheckMarksFollowChangesMadeWhileRunning) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  App().Settings().SetPrefetchSetting("PrefetchEnabled 10");
  App().Settings().SetSetupSetting("SysTrayEnableFiltering 10");
  CMenuItemList items;
  Window().BuildTrayMenu(items);
  EXPECT_EQ(Describe(Rows(items)), Describe(Menu({Prefetch(0)})));
}

TEST_F(TrayMenuTest, PopupFollowsTheListAndItsRowsRunTheCommands) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  // The command flips the value, so the later check for 0 means something only if it starts at 1.
  ASSERT_EQ(GetDword(kSetupSection, "EnableFiltering"), 1u);
  CMenuItemList items;
  Window().BuildTrayMenu(items);
  Window().TrackTrayMenu(QPoint(20, 20), items);
  // QPointer becomes null when the menu is destroyed. The checks further down can therefore ask
  // whether this popup still exists without touching freed memory.
  QPointer<QMenu> menu = Window().HeldMenu();
  ASSERT_NE(menu, nullptr);

  const QList<QAction*> actions = menu->actions();
  // Equal counts are a precondition of the loop below, which pairs item i with action i.
  ASSERT_EQ(static_cast<size_t>(actions.size()), items.GetCount());
  QAction* filtering = nullptr;
  for (size_t i = 0; i < items.GetCount(); ++i) {
    const CMenuItemDesc& item = items.GetAt(i);
    QAction* action = actions[static_cast<qsizetype>(i)];
    SCOPED_TRACE(i);
    if (item.GetCommandId() == kSep) {
      EXPECT_TRUE(action->isSeparator());
      continue;
    }
    EXPECT_FALSE(action->isSeparator());
    EXPECT_EQ(action->text().toStdString(), item.GetText());
    // Bit 8 of the item's flags is what must show as the check mark. For separators this is not
    // compared, as the loop has moved on by then.
    EXPECT_EQ(action->isChecked(), (item.GetFlags() & 8) != 0);
    if (item.GetCommandId() == 1040) filtering = action;
  }
  ASSERT_NE(menu->defaultAction(), nullptr);
  EXPECT_EQ(menu->defaultAction()->text().toStdString(), "&Properties...");

  // Choosing Filtering switches filtering off, in memory and in the registry.
  ASSERT_NE(filtering, nullptr);
  // The results are checked straight after this call with no pumping, so the command has to run
  // inside trigger() and not be posted for later.
  filtering->trigger();
  EXPECT_EQ(GetDword(kSetupSection, "EnableFiltering"), 0u);
  EXPECT_EQ(App().Settings().Get(EngineDword::kEnableFiltering), 0);

  // The next popup replaces the held one, and now shows filtering unchecked.
  CMenuItemList again;
  // The new state needs a new list: the first one still carries the check mark from before the
  // command.
  Window().BuildTrayMenu(again);
  Window().TrackTrayMenu(QPoint(20, 20), again);
  // Replacing a popup has two steps. TrackTrayMenu hides the old one at once but leaves it alive,
  // and it is destroyed only when PumpUntil lets the event loop run.
  ASSERT_FALSE(menu.isNull()) << "the previous popup was freed in place";
  EXPECT_FALSE(menu->isVisible());
  EXPECT_TRUE(PumpUntil([&menu] { return menu.isNull(); })) << "the previous popup was not freed";
  ASSERT_NE(Window().HeldMenu(), nullptr);
  for (QAction* action : Window().HeldMenu()->actions()) {
    if (action->text() == QStringLiteral("&Filtering")) {
      EXPECT_FALSE(action->isChecked());
    }
  }
  Window().HeldMenu()->close();
}

// While the Shut Down row's prompt is open, the user opens the menu again: the new popup
// replaces the one whose row is still being handled.
TEST_F(TrayMenuTest, MenuOpenedAgainWhileARowsPromptIsOpen) {
  // Both settings are fixed before the start, so that what the Shut Down row asks does not depend
  // on defaults.
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "WarnOnExit", 1));
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "AskPasswordAtShutDown", 0));
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_NE(m_tray.live, nullptr);
  m_tray.live->Click(ITrayIcon::Click::kContext, QPoint(5, 5));
  QPointer<QMenu> first = Window().HeldMenu();
  ASSERT_NE(first, nullptr);
  // The popup has to be on the screen before a key is sent to it, and that may take some turns of
  // the event loop.
  ASSERT_TRUE(PumpUntil([&first] { return first->isVisible(); }));

  int prompts = 0;
  // Handling the key stays inside the prompt until the prompt is answered, so the test body cannot
  // act meanwhile. This timer fires in the prompt's own event loop and does the second click and
  // the answer from there.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* dialog = dynamic_cast<QDialog*>(QApplication::activeModalWidget());
    // Ticks that come before the prompt is up do nothing, and the timer tries again 20 ms later.
    if (!dialog) return;
    // Stopped before anything else, so that no further tick can count the same dialog twice or
    // click the icon again.
    watch.stop();
    ++prompts;
    m_tray.live->Click(ITrayIcon::Click::kContext, QPoint(5, 5));
    // The earlier popup's key handler is still on the stack under this prompt: it is put
    // away now and freed only once the event loop has turned.
    ASSERT_FALSE(first.isNull()) << "the earlier popup was freed under its own row's prompt";
    EXPECT_FALSE(first->isVisible()) << "the earlier popup was kept on the screen";
    EXPECT_NE(Window().HeldMenu(), first.data());
    // Refusing the prompt ends the nested event loop, lets the key handler return and must leave
    // the engine running, which the IsQuitPosted check confirms.
    dialog->reject();  // No
  });
  // The watch must be running before the key is sent, because nothing else would answer the
  // prompt.
  watch.start(20);
  QTest::keyClick(first, Qt::Key_H);  // S&hut Down
  EXPECT_TRUE(PumpUntil([&prompts] { return prompts == 1; }));
  // Matters when no dialog came up: the timer would still be ticking during the checks below.
  watch.stop();
  EXPECT_TRUE(PumpUntil([&first] { return first.isNull(); })) << "the earlier popup was kept";
  EXPECT_FALSE(Window().IsQuitPosted());
  ASSERT_NE(Window().HeldMenu(), nullptr);
  Window().HeldMenu()->close();
}

// HeldMenu is null until the first popup, so it shows whether a click did anything. The kOther
// click has to leave it null, and the kContext click has to fill it.
TEST_F(TrayMenuTest, RightClickOnTheIconPopsUpTheMenu) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_NE(m_tray.live, nullptr);
  EXPECT_EQ(Window().HeldMenu(), nullptr);
  m_tray.live->Click(ITrayIcon::Click::kOther, QPoint(5, 5));
  EXPECT_EQ(Window().HeldMenu(), nullptr) << "a click that is neither double nor context did something";

  m_tray.live->Click(ITrayIcon::Click::kContext, QPoint(5, 5));
  ASSERT_NE(Window().HeldMenu(), nullptr);
  // A freshly built list is the yardstick for the popup. Only the number of rows is compared here,
  // as texts and flags are covered by the popup test.
  CMenuItemList items;
  Window().BuildTrayMenu(items);
  EXPECT_EQ(static_cast<size_t>(Window().HeldMenu()->actions().size()), items.GetCount());
  Window().HeldMenu()->close();
}

// A setting lives in two places, the stored value under section and name and the engine's copy in
// memory. Each case names both, because the command has to change them together.
struct ToggleCase {
  const char* label;
  int32_t command;
  const char* section;
  const char* name;
  EngineDword copy;
};

class TrayToggleTest : public TrayMenuTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(TrayToggleTest, CommandTogglesTheSettingBothWays) {
  const ToggleCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  // Neither of these toggles is expected to ask the user anything.
  Questions::ForbidOn(Window());
  const uint32_t before = GetDword(c.section, c.name);
  // The test follows the value from 1 to 0 and back to 1, so it must start at 1.
  ASSERT_EQ(before, 1u);

  Window().ExecuteCommand(c.command);
  EXPECT_EQ(GetDword(c.section, c.name), 0u);
  EXPECT_EQ(App().Settings().Get(c.copy), 0);
  Window().ExecuteCommand(c.command);
  EXPECT_EQ(GetDword(c.section, c.name), 1u);
  EXPECT_EQ(App().Settings().Get(c.copy), 1);
}

INSTANTIATE_TEST_SUITE_P(Commands, TrayToggleTest,
                         ::testing::Values(ToggleCase{"Filtering", 1040, kSetupSection, "EnableFiltering",
                                                      EngineDword::kEnableFiltering},
                                           ToggleCase{"Prefetch", 1044, kPrefetchSection, "PrefetchEnabled",
                                                      EngineDword::kPrefetchEnabled}),
                         [](const ::testing::TestParamInfo<ToggleCase>& info) {
                           return std::string(info.param.label);
                         });

// passwordAnswer is what the faked password question returns, passwordAsked how often it must be
// put, and after the value expected in memory and in the store.
struct SievemarkCase {
  const char* name;
  bool login;
  uint32_t enabled;
  bool passwordAnswer;
  int passwordAsked;
  int32_t after;
};

class SievemarkToggleTest : public TrayMenuTest, public ::testing::WithParamInterface<SievemarkCase> {};

TEST_P(SievemarkToggleTest, SwitchingTheCategoryCheckOffNeedsTheLogin) {
  const SievemarkCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(SetDword(kSievemarkSection, "EnableSievemark", c.enabled));
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  if (c.login) {
    ASSERT_NO_FATAL_FAILURE(SetLogin("admin", "secret"));
  }
  Questions questions;
  questions.passwordAnswer = c.passwordAnswer;
  questions.InstallOn(Window());

  // Switching off with a login set asks once: an accepted password gives 0, a refused one leaves
  // 1. Without a login, or when switching on, nothing is asked and the value simply flips.
  Window().ExecuteCommand(1043);
  EXPECT_EQ(questions.passwordAsked, c.passwordAsked);
  EXPECT_EQ(questions.warningAsked, 0);
  EXPECT_EQ(App().Settings().Get(EngineDword::kEnableSievemark), c.after);
  EXPECT_EQ(GetDword(kSievemarkSection, "EnableSievemark"), static_cast<uint32_t>(c.after));
}

INSTANTIATE_TEST_SUITE_P(Cases, SievemarkToggleTest,
                         ::testing::Values(SievemarkCase{"OffWithLoginAccepted", true, 1, true, 1, 0},
                                           SievemarkCase{"OffWithLoginRefused", true, 1, false, 1, 1},
                                           SievemarkCase{"OffWithoutLogin", false, 1, false, 0, 0},
                                           SievemarkCase{"OnWithLoginAsksNothing", true, 0, false, 0, 1}),
                         [](const ::testing::TestParamInfo<SievemarkCase>& info) {
                           return std::string(info.param.name);
                         });

// The two cancel commands and 4242, an id that none of the menu's rows uses, must all be ignored
// quietly: no question, no quit and no stop.
TEST_F(TrayMenuTest, CancelRowsAreHarmlessWithoutTheirComponents) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  Questions::ForbidOn(Window());
  Window().ExecuteCommand(1041);
  Window().ExecuteCommand(1042);
  Window().ExecuteCommand(4242);
  EXPECT_FALSE(Window().IsQuitPosted());
  EXPECT_FALSE(Inspect(App()).IsStopped());
}

}  // namespace
