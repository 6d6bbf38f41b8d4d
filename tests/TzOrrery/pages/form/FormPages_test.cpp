// The engine-settings form pages over a scripted engine, where the test must see every frame
// the page sends or an engine that never answers: what each page asks, when it is drawn,
// what one change sends, the statistics request that never doubles, the category page.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TzOrrery/dialogs/VerifyPasswordDlg.h"
#include "TzOrrery/pages/form/CacheView.h"
#include "TzOrrery/pages/form/ConfigOptionsView.h"
#include "TzOrrery/pages/form/DodOptionsView.h"
#include "TzOrrery/pages/form/LoginView.h"
#include "TzOrrery/pages/form/PerformanceView.h"
#include "TzOrrery/pages/form/ProxyOptionsView.h"
#include "TzOrrery/pages/form/SievemarkView.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/records/ObjectMessage.h"
#include "common/records/Performance.h"
#include "common/records/VersionText.h"
#include "common/settings/PasswordText.h"
#include "tests/TzOrrery/ShellTestSupport.h"

namespace {

using namespace shell_test;

// A test opens a page, answers its requests through AnswerValues and counts what it writes with
// Sent. A page asks for values with one number, is answered with a second and writes with a third:
// 34, 6 and 35 on the general page, 7, 12 and 8 on the proxy page, 21, 19 and 22 on the cache
// page.
class FormPagesTest : public SessionPageFixture {
 protected:
  FormPagesTest() : SessionPageFixture("forms") {
    CTzShellSeams::SetOpenUrl([this](const std::string& url) {
      openedUrls.push_back(url);
      return true;
    });
  }
  // The hook captures this fixture, so it must be gone before the fixture is.
  ~FormPagesTest() override { CTzShellSeams::SetOpenUrl(nullptr); }
  template <class Page>
  Page& Open(int32_t type) {
    // One page is open at a time: opening the next destroys the last, and references that an
    // earlier Open returned are dead.
    delete page;
    auto* made = new Page(app.Document(), &Node(type));
    page = made;
    made->resize(760, 520);
    made->show();
    made->OnInitialUpdate();
    return *made;
  }
  size_t Sent(int code) const {
    const std::string prefix = std::to_string(code) + ' ';
    size_t count = 0;
    // Counts a message with a body as well as one that is its number alone. The space in the
    // prefix keeps code 3 from matching 34.
    for (const std::string& frame : peer.frames) {
      count += frame.rfind(prefix, 0) == 0 || frame == Text(std::to_string(code)) ? 1 : 0;
    }
    return count;
  }
  // Answers every value request of `get` with `reply`, the values from `values` (name ->
  // value), leaving out the names in `silent`.
  void AnswerValues(int get, int reply, const std::map<std::string, std::string>& values) {
    // A name missing from values gets no reply, which is how a test keeps the engine silent about
    // it. The search covers the frames recorded so far, also those of an earlier page, unless the
    // test has cleared them.
    const std::string prefix = std::to_string(get) + ' ';
    for (const std::string& frame : peer.frames) {
      if (frame.rfind(prefix, 0) != 0 || frame.size() < prefix.size() + 2) continue;
      // A request is the number, a space, one type digit, the name and one closing character. For
      // "34 1Port" and its closing character the size is 9 and the prefix 3, so substr(4, 4) gives
      // "Port". The size check above keeps the subtraction from wrapping below zero.
      const std::string name = frame.substr(prefix.size() + 1, frame.size() - prefix.size() - 2);
      const auto found = values.find(name);
      if (found != values.end()) peer.SendText(std::to_string(reply) + " 1 + " + name + " " + found->second);
    }
  }

  std::vector<std::string> openedUrls;
};

std::map<std::string, std::string> GeneralValues() {
  // Fifteen values, one for each request of the general page. The tray icon's 2 is the third state
  // of its box, shown as partially checked.
  return {{"SysAdminLine1", "Line one"},
          {"SysAdminLine2", ""},
          {"SysAdminLine3", "third"},
          {"Port", "8080"},
          {"AllowRemoteConfig", "1"},
          {"SysTrayEnableFiltering", "1"},
          {"SysTrayEnableSievemark", "0"},
          {"DisplaySplash", "0"},
          {"WarnOnExit", "1"},
          {"RefreshDnsCache", "1"},
          {"AcceptIP", "127.0.0.1"},
          {"AskPasswordAtShutDown", "0"},
          {"ForceIeProxy", "0"},
          {"SysTrayEnablePrefetching", "1"},
          {"ShowSystemTrayIcon", "2"}};
}

TEST_F(FormPagesTest, AWaitingPageIsDrawnDisabledUnderItsWaitingLine) {
  using V = CConfigOptionsView;
  auto& view = Open<V>(kNodeTzadmin);
  ASSERT_TRUE(PumpUntil([&] { return Sent(34) == 15; }));
  PumpFor(50ms);
  // The engine does not answer: the page is drawn, disabled, under its line.
  EXPECT_TRUE(view.updatesEnabled());
  EXPECT_FALSE(view.isEnabled());
  EXPECT_FALSE(view.Box(V::kWarnOnExit)->isEnabled());
  QLabel* line = view.GetWaitingLine();
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->text().toStdString(), "Waiting for the engine...");
  EXPECT_EQ(line->geometry().top(), 0);
  EXPECT_EQ(line->width(), view.width());
  // It covers no control: the page's own layout starts below it.
  for (QWidget* child : view.findChildren<QWidget*>()) {
    // A child's geometry is relative to its own parent, so just the page's direct children can be
    // compared with the line.
    if (child == line || !child->isVisible() || child->parentWidget() != &view) continue;
    EXPECT_GE(child->geometry().top(), line->geometry().bottom()) << child->metaObject()->className();
  }
  const QImage waiting = view.grab().toImage();
  SavePicture(view, "page_general_waiting");
  // The line's strip is painted: its pixels are not the page's blank base colour alone.
  const QRect strip = line->geometry();
  // Goes along the middle row of the strip and compares with the leftmost pixel; one that differs
  // is enough to prove that something was drawn over the background.
  bool painted = false;
  for (int x = strip.left(); x <= strip.right() && !painted; ++x) {
    painted = waiting.pixel(x, strip.center().y()) != waiting.pixel(strip.left(), strip.center().y());
  }
  EXPECT_TRUE(painted) << "the line's text is drawn";

  AnswerValues(34, 6, GeneralValues());
  ASSERT_TRUE(PumpUntil([&] { return view.AllReceived(); }));
  EXPECT_TRUE(view.isEnabled());
  EXPECT_FALSE(line->isVisible());
  // With the line hidden the top margin has to be back at 0, or an empty strip would stay above
  // the controls.
  EXPECT_EQ(view.contentsMargins().top(), 0);
  SavePicture(view, "page_general_answered");
}

TEST_F(FormPagesTest, TheGeneralPageIsDrawnAtItsFifteenthReplyAndThenSendsAllFifteen) {
  using V = CConfigOptionsView;
  auto& view = Open<V>(kNodeTzadmin);
  ASSERT_TRUE(PumpUntil([&] { return Sent(34) == 15; }));
  // The fifteen requests are the last frames, so size - 15 is the first of them and size - 12 the
  // fourth. The digit before the name gives the kind of value: 0 for text, 1 for a number.
  EXPECT_EQ(peer.frames[peer.frames.size() - 15], Text("34 0SysAdminLine1"));
  EXPECT_EQ(peer.frames[peer.frames.size() - 12], Text("34 1Port"));
  std::map<std::string, std::string> values = GeneralValues();
  const std::string last = "ShowSystemTrayIcon";
  const std::string lastValue = values[last];
  values.erase(last);
  AnswerValues(34, 6, values);
  // One bit stands for each value received: fourteen replies set bits 0 to 13, which is 16383, and
  // bit 14 is still missing.
  ASSERT_TRUE(PumpUntil([&] { return view.GetReceived() == (1u << 14) - 1; }));
  EXPECT_FALSE(view.isEnabled()) << "still waiting for its last reply";
  EXPECT_EQ(view.GetDrawCount(), 0);
  // Clicks must have no effect while the page waits. Since one change writes the whole page, the
  // value still missing would be written along with the others.
  view.Box(V::kWarnOnExit)->click();
  view.ApplyButton()->click();
  PumpFor(100ms);
  EXPECT_EQ(Sent(35), 0u);
  peer.SendText("6 1 + " + last + " " + lastValue);
  ASSERT_TRUE(PumpUntil([&] { return view.AllReceived(); }));
  EXPECT_TRUE(view.updatesEnabled());
  EXPECT_TRUE(view.isEnabled());
  EXPECT_EQ(view.GetDrawCount(), 1);
  EXPECT_EQ(view.Box(V::kShowTrayIcon)->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(view.Edit(V::kLine1)->text().toStdString(), "Line one");
  EXPECT_EQ(view.Edit(V::kAcceptIp)->text().toStdString(), "127.0.0.1");
  SavePicture(view, "page_general_scripted");

  // One change writes all fifteen values. The type digit stands right before the value, so "11" is
  // the number 1, "12" the number 2 and "0Line one" the text "Line one".
  view.Box(V::kDisplaySplash)->click();
  ASSERT_TRUE(PumpUntil([&] { return Sent(35) == 15; }));
  EXPECT_EQ(peer.CountFrame(Text("35 DisplaySplash 11")), 1u);
  EXPECT_EQ(peer.CountFrame(Text("35 SysAdminLine1 0Line one")), 1u);
  EXPECT_EQ(peer.CountFrame(Text("35 ShowSystemTrayIcon 12")), 1u);
  EXPECT_EQ(peer.CountFrame(Text("35 AcceptIP 0127.0.0.1")), 1u);
  view.Box(V::kDisplaySplash)->click();
  ASSERT_TRUE(PumpUntil([&] { return Sent(35) == 30; }));

  // Port 0: refused, nothing sent, and no close until it is right.
  view.Edit(V::kPort)->setText("0");
  view.OnEditLeft();
  PumpFor(100ms);
  EXPECT_EQ(Sent(35), 30u);
  EXPECT_FALSE(app.Document().CanClose());
  app.Document().SetMayClose(true);
  view.Edit(V::kPort)->setText("40000");
  EXPECT_TRUE(app.Document().CanClose());
  // Leaving the field and asking to close are two separate checks, and port 0 is reported by both.
  EXPECT_GE(boxes.Count("Please enter an integer between 1 and 65535."), 2u);
}

TEST_F(FormPagesTest, AnEngineThatNeverAnswersPortStillLetsTheWindowClose) {
  using V = CConfigOptionsView;
  auto& view = Open<V>(kNodeTzadmin);
  ASSERT_TRUE(PumpUntil([&] { return Sent(34) == 15; }));
  std::map<std::string, std::string> values = GeneralValues();
  values.erase("Port");
  AnswerValues(34, 6, values);
  ASSERT_TRUE(PumpUntil([&] { return view.GetReceived() == (((1u << 15) - 1) & ~(1u << V::kPort)); }));
  // A port that did not arrive is no wrong entry, so the close must go through without a message
  // box. The page still waits for it, so the click below writes nothing.
  EXPECT_TRUE(app.Document().CanClose());
  view.Box(V::kWarnOnExit)->click();
  PumpFor(100ms);
  EXPECT_EQ(Sent(35), 0u);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(FormPagesTest, EachProxyChangeSendsOneWriteAndNothingElse) {
  using V = CProxyOptionsView;
  auto& view = Open<V>(kNodeCascadedProxy);
  ASSERT_TRUE(PumpUntil([&] { return Sent(7) == 6; }));
  AnswerValues(7, 12,
               {{"EnableProxy", "1"},
                {"UseSameProxy", "1"},
                {"ProxyName", "up.example"},
                {"ProxyPort", "40000"},
                {"SecureProxyName", ""},
                {"SecureProxyPort", "443"}});
  ASSERT_TRUE(PumpUntil([&] { return view.AllReceived(); }));
  // UseSameProxy locks the secure proxy's name while the plain one stays open to change.
  EXPECT_FALSE(view.Edit(V::kSecureProxyName)->isEnabled());
  EXPECT_TRUE(view.Edit(V::kProxyName)->isEnabled());
  EXPECT_EQ(view.Edit(V::kProxyPort)->text().toStdString(), "40000");
  EXPECT_TRUE(app.Document().CanClose());  // a stored 40000 is a port like any other
  SavePicture(view, "page_proxy_scripted");

  struct Step {
    std::function<void()> act;
    std::string frame;  // the one write, or "" for none
  };
  // The steps share one page, so their order counts: EnableProxy goes last because turning it off
  // locks the name fields. Leaving a field writes it if its text has changed and is acceptable;
  // port 0 is not, so that step expects no frame.
  const Step steps[] = {
      {[&] { view.Box(V::kUseSameProxy)->click(); }, "8 UseSameProxy 10"},
      {[&] { view.OnEditLeft(V::kProxyName); }, ""},  // unchanged
      {[&] {
         view.Edit(V::kSecureProxyName)->setText("secure.example");
         view.OnEditLeft(V::kSecureProxyName);
       },
       "8 SecureProxyName 0secure.example"},
      {[&] {
         view.Edit(V::kProxyPort)->setText("3128");
         view.OnEditLeft(V::kProxyPort);
       },
       "8 ProxyPort 13128"},
      {[&] {
         view.Edit(V::kSecureProxyPort)->setText("0");
         view.OnEditLeft(V::kSecureProxyPort);
       },
       ""},
      {[&] { view.Box(V::kEnableProxy)->click(); }, "8 EnableProxy 10"},
  };
  for (const Step& step : steps) {
    // The total number of frames is compared, not just the writes, so a message of another kind
    // fails the step too. The wait after the step gives a surplus frame time to show up.
    const size_t before = peer.frames.size();
    step.act();
    PumpFor(100ms);
    SCOPED_TRACE(step.frame);
    ASSERT_EQ(peer.frames.size(), before + (step.frame.empty() ? 0 : 1));
    if (!step.frame.empty()) {
      EXPECT_EQ(peer.frames.back(), Text(step.frame));
    }
  }
  EXPECT_FALSE(view.Edit(V::kProxyName)->isEnabled());
  EXPECT_FALSE(view.Edit(V::kSecureProxyName)->isEnabled());
}

TEST_F(FormPagesTest, ASilentEngineGetsOneStatisticsRequestAndTheDisplayRoundsUp) {
  auto& view = Open<CPerformanceView>(kNodePerformance);
  EXPECT_TRUE(view.Timer()->isActive());
  EXPECT_EQ(view.Timer()->interval(), 1000);
  // Two ticks of the one-second timer fall into this time, yet a single request is out: while it
  // is unanswered the page does not ask again.
  PumpFor(2500ms);
  EXPECT_EQ(Sent(36), 1u);

  // An answer lets the next tick ask again.
  CPerformance record;
  // The fresh record gives a total of 0 bytes. The share must then read 0.0% and not come from a
  // division by zero.
  peer.SendFrame(CObjectMessage::Build(4, record));
  ASSERT_TRUE(PumpUntil([&] { return !view.IsWaiting(); }));
  EXPECT_EQ(view.FieldText(CPerformanceView::kCachedBytes), "0 of 0 bytes (0.0%)");
  EXPECT_EQ(view.Progress()->value(), 0);
  ASSERT_TRUE(PumpUntil([&] { return Sent(36) == 2; }, 3s));

  struct Case {
    int32_t cacheSize;
    std::string text;
  };
  // Megabytes are rounded up: 1,048,577 is one byte above 1 MB and shows as 2 MB, while 0 stays 0.
  for (const Case& c : {Case{1048576, "1 MB (1,048,576 bytes)"}, Case{1048577, "2 MB (1,048,577 bytes)"},
                        Case{0, "0 MB (0 bytes)"}}) {
    record.m_cacheSize = c.cacheSize;
    view.Show(record);
    EXPECT_EQ(view.FieldText(CPerformanceView::kCacheSize), c.text);
  }
  // The four traffic counters sum past 32 bits.
  record.m_userBytesSent = 0x7FFFFFFF;
  record.m_cacheBytesRead = 0x7FFFFFFF;
  record.m_userBytesReceived = 0x7FFFFFFF;
  record.m_userCacheBytesSent = 0x7FFFFFFF;
  record.m_freeDiskMegabytes = 12345;
  record.m_javaScripts = 1002;
  view.Show(record);
  EXPECT_EQ(view.FieldText(CPerformanceView::kCachedBytes), "4,294,967,294 of 8,589,934,588 bytes (50.0%)");
  EXPECT_EQ(view.Progress()->value(), 500);
  EXPECT_EQ(view.FieldText(CPerformanceView::kFreeDisk), "12,345 MB");
  EXPECT_EQ(view.FieldText(CPerformanceView::kJavaScript), "1,002");
  SavePicture(view, "page_performance_scripted");
  view.ResetButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return Sent(37) == 1; }));
}

TEST_F(FormPagesTest, TheCachePageSendsIgnoreCaseAloneAndSavesOnlyOverALiveSession) {
  auto& view = Open<CCacheView>(kNodeTzstore);
  ASSERT_TRUE(PumpUntil([&] { return Sent(21) == 5 && Sent(48) == 1; }));
  AnswerValues(21, 19,
               {{"DiskSize", "500"},
                {"Folder", "/srv/proxy cache/"},
                {"Compare", "2"},
                {"CompMinutes", "2940"},
                {"AlwaysCheckIgnoreCase", "0"}});
  ASSERT_TRUE(PumpUntil([&] { return view.AllReceived(); }));
  // 2940 minutes are two days of 1440 and 60 minutes more, which is one hour.
  EXPECT_EQ(view.DaysEdit()->text().toStdString(), "2");
  EXPECT_EQ(view.HoursEdit()->text().toStdString(), "1");
  const size_t before = peer.frames.size();
  view.IgnoreCaseBox()->click();
  ASSERT_TRUE(PumpUntil([&] { return peer.frames.size() == before + 1; }));
  PumpFor(100ms);
  EXPECT_EQ(peer.frames.size(), before + 1);
  EXPECT_EQ(peer.frames.back(), Text("22 AlwaysCheckIgnoreCase 11"));

  // The folder: absolute and below a folder of the root; the browser refuses only the root.
  struct Case {
    std::string folder, taken;
  };
  // An accepted folder comes back with a closing slash, a refused one as an empty string. In these
  // cases the path needs a second slash after the leading one, which is why "/cache" is refused
  // and "/cache/" is taken.
  for (const Case& c : {Case{"/", ""}, Case{"/cache", ""}, Case{"", ""}, Case{"cache/x/", ""},
                        Case{"/cache/", "/cache/"}, Case{"/var/cache", "/var/cache/"}}) {
    EXPECT_EQ(CCacheView::CheckFolder(c.folder), c.taken) << c.folder;
  }
  std::vector<std::string> offered;
  CCacheView::SetFolderHook([&](const std::string& title, const std::string& start) {
    EXPECT_EQ(title, CCacheView::kBrowseTitle);
    offered.push_back(start);
    return offered.size() == 1 ? std::string("/") : std::string("/srv/chosen");
  });
  EXPECT_TRUE(view.ChooseButton()->isEnabled());
  view.ChooseButton()->click();
  EXPECT_EQ(boxes.Count(CCacheView::kChosenRoot), 1u);
  EXPECT_EQ(view.FolderEdit()->text().toStdString(), "/srv/proxy cache/");
  view.ChooseButton()->click();
  CCacheView::SetFolderHook(nullptr);
  // Both dialogs start from the same folder because the refused root was not taken over into the
  // field.
  EXPECT_EQ(offered, (std::vector<std::string>{"/srv/proxy cache/", "/srv/proxy cache/"}));
  EXPECT_EQ(view.FolderEdit()->text().toStdString(), "/srv/chosen/");
  view.ApplyButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return peer.CountFrame(Text("22 Folder 0/srv/chosen/")) == 1; }));
  // The two days and one hour turn back into 2 * 1440 + 60 = 2940; the 1 in front is the type
  // digit.
  EXPECT_EQ(peer.CountFrame(Text("22 CompMinutes 12940")), 1u);
  SavePicture(view, "page_cache_scripted");

  // Going, the page saves while its session lives, and never through a closed one.
  const size_t writes = Sent(22);
  delete page;
  // A page destroyed over a live session writes four values, one fewer than the five it asked for.
  ASSERT_TRUE(PumpUntil([&] { return Sent(22) == writes + 4; }));
  auto& again = Open<CCacheView>(kNodeTzstore);
  // The first page's requests are still in peer.frames, so AnswerValues finds names to answer
  // without a wait for the new page's own.
  AnswerValues(21, 19,
               {{"DiskSize", "500"},
                {"Folder", "/srv/a/"},
                {"Compare", "1"},
                {"CompMinutes", "60"},
                {"AlwaysCheckIgnoreCase", "1"}});
  ASSERT_TRUE(PumpUntil([&] { return again.AllReceived(); }));
  const size_t framesBefore = peer.frames.size();
  // Close ends the session while its object still exists. The page is destroyed after that and
  // before the reset, so this covers a page that can still reach its session but must not write
  // through it.
  session->Close();
  delete page;
  current = nullptr;
  session.reset();
  PumpFor(100ms);
  EXPECT_EQ(peer.frames.size(), framesBefore);
}

TEST_F(FormPagesTest, TheDialPageGoingAfterItsSessionTouchesNothing) {
  auto& view = Open<CDodOptionsView>(kNodeDialer);
  ASSERT_TRUE(PumpUntil([&] { return Sent(17) == 4 && Sent(14) == 1 && Sent(15) == 1; }));
  AnswerValues(
      17, 21, {{"AutoDial", "1"}, {"DialTries", "3"}, {"IdleDisconnect", "300"}, {"DialSchedulerOnly", "0"}});
  ASSERT_TRUE(PumpUntil([&] { return view.AllReceived(); }));
  // Here the session object is destroyed first and the page after it, the reverse of the order at
  // the end of the cache page's test.
  current = nullptr;
  session.reset();
  delete page;  // under the sanitizers, a touch of the gone session would show
  EXPECT_TRUE(page.isNull());
}

TEST_F(FormPagesTest, TheCategoryPageSetsPairsOfBitsAndTellsTheListsState) {
  auto& view = Open<CSievemarkView>(kNodeSievemark);
  ASSERT_TRUE(PumpUntil([&] { return Sent(38) == 8; }));
  const std::string may1999 = "926000000";  // May 6, 1999 (UTC)
  AnswerValues(38, 33,
               {{"BannedCategories", std::to_string(1u << 20)},
                {"CheckIP", "0"},
                {"Running", "1"},
                {"IPRunning", "2"},
                {"EnableSievemark", "1"},
                {"VQPRO", "1"},
                {"VQFileTime", may1999},
                {"VQIPFileTime", may1999}});
  ASSERT_TRUE(PumpUntil([&] { return view.AllReceived(); }));
  QCheckBox* politics = view.CategoryBox(20);
  ASSERT_NE(politics, nullptr);
  EXPECT_EQ(politics->text().toStdString(), "&Politics, Opinion, Religion");
  EXPECT_FALSE(politics->isChecked());  // only the lower bit of its pair
  EXPECT_TRUE(politics->isEnabled());
  // Just the start up to the month is compared: no time zone moves May 6 into another month, but
  // the day shown could differ.
  EXPECT_EQ(view.StatusLine(0).rfind("Sievemark is running (May ", 0), 0u) << view.StatusLine(0);
  EXPECT_EQ(view.StatusLine(1), "Sievemark IP is NOT installed");
  politics->click();
  ASSERT_TRUE(PumpUntil([&] { return Sent(39) == 1; }));
  // The click adds bit 21 and keeps bit 20: 1,048,576 + 2,097,152 = 3,145,728, sent behind the
  // type digit 1.
  EXPECT_EQ(peer.frames.back(), Text("39 BannedCategories 1" + std::to_string((1u << 20) | (1u << 21))));
  SavePicture(view, "page_categories_scripted");

  // The basic list: only its five categories can change.
  peer.SendText("33 1 + VQPRO 0");
  peer.SendText("33 1 + CheckIP 1");
  peer.SendText("33 1 + IPRunning 1");
  ASSERT_TRUE(PumpUntil([&] { return view.StatusLine(1).rfind("Sievemark IP is running (May ", 0) == 0; }))
      << view.StatusLine(1);
  EXPECT_TRUE(view.CheckIpBox()->isChecked());
  auto& basic = Open<CSievemarkView>(kNodeSievemark);
  AnswerValues(38, 33,
               {{"BannedCategories", "0"},
                {"CheckIP", "0"},
                {"Running", "1"},
                {"IPRunning", "0"},
                {"EnableSievemark", "1"},
                {"VQPRO", "0"},
                {"VQFileTime", may1999},
                {"VQIPFileTime", may1999}});
  ASSERT_TRUE(PumpUntil([&] { return basic.AllReceived(); }));
  std::vector<std::string> enabled;
  for (int i = 0; i < basic.CategoryBoxCount(); ++i) {
    if (basic.CategoryBoxAt(i)->isEnabled()) enabled.push_back(basic.CategoryBoxAt(i)->text().toStdString());
  }
  EXPECT_EQ(enabled, (std::vector<std::string>{"&Sex", "&Drugs", "&Hate Speech", "&Crime", "E&xtreme"}));

  // Not installed, whatever the date; the download page and the schedule.
  peer.SendText("33 1 + Running 2");
  ASSERT_TRUE(PumpUntil([&] { return basic.StatusLine(0) == "Sievemark is NOT installed"; }));
  basic.DownloadButton()->click();
  EXPECT_EQ(openedUrls, (std::vector<std::string>{CSievemarkView::kDefaultDownloadPage}));
  // The setting is looked up at the click: the same open page uses the built-in address first and
  // the configured one as soon as it exists.
  app.Settings().Store().SetSettingString("Settings", "SievemarkDownloadPage", "http://lists.example/get");
  basic.DownloadButton()->click();
  EXPECT_EQ(openedUrls.back(), "http://lists.example/get");
  basic.ScheduleButton()->click();
  EXPECT_EQ(hints.Count(kHintSelectListDownload), 1u);
}

}  // namespace

namespace {

TEST_F(FormPagesTest, APageGoingWithTheFocusInAnEditRunsNoHandler) {
  auto& view = Open<CConfigOptionsView>(kNodeTzadmin);
  ASSERT_TRUE(PumpUntil([&] { return Sent(34) == 15; }));
  AnswerValues(34, 6, GeneralValues());
  ASSERT_TRUE(PumpUntil([&] { return view.AllReceived(); }));
  view.activateWindow();
  view.Edit(CConfigOptionsView::kLine1)->setFocus();
  // Activation and focus arrive through window system events, so the focus is waited for. Without
  // it the page would go with no edit focused and the test would prove nothing.
  ASSERT_TRUE(PumpUntil([&] { return view.Edit(CConfigOptionsView::kLine1)->hasFocus(); }, 2s));
  view.Edit(CConfigOptionsView::kLine1)->setText("changed");
  // An edit can lose its focus while it is being destroyed. A handler that ran then would write
  // the changed line from a page already half torn down.
  delete page;
  PumpFor(100ms);
  EXPECT_EQ(Sent(35), 0u);
}

// The engine never sends its password: the empty field says when the engine keeps one for
// its user ID (this session logged in with it), and nothing is sent for it.
TEST_F(FormPagesTest, TheLoginPageSaysWhenAPasswordIsKeptWithoutSendingIt) {
  struct Case {
    const char* userId;
    const char* loginPassword;
    bool kept;
  };
  // The hint needs both a user ID from the engine and a password that this session logged in with;
  // if either is empty the field stays without it.
  const Case cases[] = {{"Admin", "s3cret", true}, {"Admin", "", false}, {"", "s3cret", false}};
  for (const Case& c : cases) {
    // Cleared for each round, or the counts would include the page before and AnswerValues would
    // answer its requests again.
    peer.frames.clear();
    app.SetCurrentPassword(c.loginPassword);
    auto& view = Open<CLoginView>(kNodeLogin);
    ASSERT_TRUE(PumpUntil([&] { return Sent(CLoginView::kGetValue) == 2; })) << c.userId;
    AnswerValues(CLoginView::kGetValue, 35, {{"UserID", c.userId}, {"Password", ""}});
    ASSERT_TRUE(PumpUntil([&] { return view.AllReceived(); })) << c.userId;
    EXPECT_EQ(view.PasswordEdit()->text(), "") << c.userId;
    EXPECT_EQ(view.PasswordEdit()->placeholderText().toStdString(), c.kept ? CLoginView::kPasswordKept : "")
        << c.userId << " " << c.loginPassword;
    EXPECT_TRUE(view.OnPasswordLeft());
    PumpFor(50ms);
    EXPECT_EQ(Sent(CLoginView::kSetValue), 0u) << c.userId;
  }
}

// A changed login password opens its verification and the page goes on: only the dialog's OK
// sends the new password, its Cancel puts the old text back, a close asked for meanwhile is
// refused without a second dialog, and a page that goes while it is open sends nothing.
TEST_F(FormPagesTest, TheLoginPasswordIsVerifiedWithoutWaitingAndSentOnlyOnOk) {
  enum Answer { kOk, kCancel, kPageGoes };
  const ModalWatchdog watchdog;
  const auto openVerifications = [] {
    int open = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
      open += dynamic_cast<CVerifyPasswordDlg*>(window) != nullptr && window->isVisible() ? 1 : 0;
    return open;
  };
  for (const Answer answer : {kOk, kCancel, kPageGoes}) {
    SCOPED_TRACE(answer);
    peer.frames.clear();
    app.SetCurrentPassword("old");
    auto& view = Open<CLoginView>(kNodeLogin);
    ASSERT_TRUE(PumpUntil([&] { return Sent(CLoginView::kGetValue) == 2; }));
    AnswerValues(CLoginView::kGetValue, 35, {{"UserID", "Admin"}, {"Password", ""}});
    ASSERT_TRUE(PumpUntil([&] { return view.AllReceived(); }));
    view.PasswordEdit()->setText("n3w");
    // The call returns false at once while the dialog stays open. The outcome is acted on later,
    // so the test can fill in and close the dialog itself from here.
    EXPECT_FALSE(view.OnPasswordLeft());
    // The dialog is deleted some time after it closes, so it is held by a QPointer, which turns
    // null then and can be waited for.
    const QPointer<CVerifyPasswordDlg> dialog =
        dynamic_cast<CVerifyPasswordDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(app.Document().CanClose());
    app.Document().SetMayClose(true);
    EXPECT_EQ(openVerifications(), 1);
    PumpFor(50ms);
    EXPECT_EQ(Sent(CLoginView::kSetValue), 0u);
    dialog->OldEdit()->setText("old");
    dialog->NewEdit()->setText("n3w");
    if (answer == kOk) {
      dialog->accept();
      ASSERT_TRUE(PumpUntil([&] { return Sent(CLoginView::kSetValue) == 1; }));
      // The password goes out encoded with the login key from the settings, so the expected text
      // is built with the same function. The 0 before it is the type digit for text.
      const std::string hex = EncodePasswordText(app.Settings().GetLoginKeyText(), "n3w");
      EXPECT_EQ(peer.frames.back(), Text(std::to_string(CLoginView::kSetValue) + " Password 0" + hex));
      EXPECT_EQ(view.PasswordEdit()->text().toStdString(), "n3w");
      EXPECT_TRUE(view.OnPasswordLeft());  // nothing left to verify
    } else if (answer == kCancel) {
      dialog->reject();
      EXPECT_EQ(view.PasswordEdit()->text().toStdString(), "");
    } else {
      delete page;
      // The dialog outlives the page that opened it, and accepting it then must not write
      // anything.
      ASSERT_TRUE(dialog);
      dialog->accept();
    }
    EXPECT_TRUE(PumpUntil([&] { return dialog.isNull(); }));
    PumpFor(50ms);
    EXPECT_EQ(Sent(CLoginView::kSetValue), answer == kOk ? 1u : 0u);
  }
}

}  // namespace

// The main window's close that finds a changed password goes on once the change is verified,
// as it did when the verification held the close up; a cancelled one keeps the window open.
TEST_F(FormPagesTest, AWindowCloseThatAsksForTheVerificationClosesAfterItsOk) {
  class Frame : public QWidget {
   public:
    int closes = 0;

   protected:
    void closeEvent(QCloseEvent* event) override {
      ++closes;
      QWidget::closeEvent(event);
    }
  };
  const ModalWatchdog watchdog;
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    peer.frames.clear();
    app.SetCurrentPassword("old");
    Frame frame;
    auto& view = Open<CLoginView>(kNodeLogin);
    // The frame becomes the page's parent. It is a local of the loop, so at the end of a round it
    // destroys the page with it, and the next Open finds no page left to delete.
    view.setParent(&frame);
    frame.show();
    ASSERT_TRUE(PumpUntil([&] { return Sent(CLoginView::kGetValue) == 2; }));
    AnswerValues(CLoginView::kGetValue, 35, {{"UserID", "Admin"}, {"Password", ""}});
    ASSERT_TRUE(PumpUntil([&] { return view.AllReceived(); }));
    view.PasswordEdit()->setText("n3w");
    // Here the request to close finds the changed password and opens the dialog, without the field
    // being left first. It is refused at once; the close itself has to follow from the dialog's
    // outcome.
    EXPECT_FALSE(app.Document().CanClose());
    app.Document().SetMayClose(true);
    const QPointer<CVerifyPasswordDlg> dialog =
        dynamic_cast<CVerifyPasswordDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parentWidget(), &frame);
    dialog->OldEdit()->setText("old");
    dialog->NewEdit()->setText("n3w");
    PumpFor(20ms);
    EXPECT_EQ(frame.closes, 0);
    if (ok) {
      dialog->accept();
    } else {
      dialog->reject();
    }
    ASSERT_TRUE(PumpUntil([&] { return dialog.isNull(); }));
    PumpFor(50ms);
    // After OK the window closes without the test asking again; after Cancel neither a close nor a
    // write follows.
    EXPECT_EQ(frame.closes, ok ? 1 : 0);
    EXPECT_EQ(Sent(CLoginView::kSetValue), ok ? 1u : 0u);
  }
}
