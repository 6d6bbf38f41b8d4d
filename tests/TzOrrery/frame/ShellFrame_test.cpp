// The main window and the program's start without an engine: placement, caption, commands,
// closing, and the command line.
#include <QFile>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QUrl>

#include <iterator>
#include <map>

#include "TzOrrery/dialogs/EngineLoginDlg.h"
#include "TzOrrery/dialogs/LinkLabel.h"
#include "TzOrrery/frame/TzNodeIcon.h"
#include "TzOrrery/pages/TzOrreryView.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "common/records/VersionText.h"
#include "platform/named/NamedMutex.h"
#include "tests/TzOrrery/ShellTestSupport.h"

namespace {

using namespace shell_test;

TEST(FramePlacementTest, TheDefaultRectangleIsCentredAndSizedByTheDesktop) {
  struct Case {
    QRect desktop;
    TzRect expected;
  };
  // The edges name the first and last column and row: on 640 by 480, 20 and 619 leave 20 columns
  // free on either side. At 1024 the spare columns are odd in number and split into 103 and 102. A
  // desktop of 500 by 300 is filled from edge to edge, never exceeded.
  const Case cases[] = {
      {QRect(0, 0, 1024, 768), {103, 128, 921, 639}},
      {QRect(0, 0, 640, 480), {20, 40, 619, 439}},
      {QRect(0, 0, 1600, 1200), {320, 200, 1279, 999}},
      {QRect(0, 0, 500, 300), {0, 0, 499, 299}},
  };
  for (const Case& c : cases) {
    const TzRect rect = CMainFrame::DefaultWindowRect(c.desktop);
    EXPECT_EQ(rect.left, c.expected.left) << c.desktop.width();
    EXPECT_EQ(rect.top, c.expected.top) << c.desktop.width();
    EXPECT_EQ(rect.right, c.expected.right) << c.desktop.width();
    EXPECT_EQ(rect.bottom, c.expected.bottom) << c.desktop.width();
  }
}

TEST(SwitchesTest, TheCommandLineIsComparedWholeLowerCasedAndTrimmed) {
  struct Case {
    const char* line;
    bool ipMasks;
    bool master;
  };
  // "-ipmasks -master" contains both words but equals neither, so it sets nothing. "-ipmask" shows
  // that the beginning of a switch is not enough.
  const Case cases[] = {
      {"-ipmasks", true, false},          {"  -IPMASKS ", true, false}, {"-Master", false, true},
      {"-ipmasks -master", false, false}, {"-ipmask", false, false},    {"", false, false},
  };
  for (const Case& c : cases) {
    const CTzOrreryApp::Switches switches = CTzOrreryApp::ParseSwitches(c.line);
    EXPECT_EQ(switches.ipMasks, c.ipMasks) << c.line;
    EXPECT_EQ(switches.master, c.master) << c.line;
  }
}

TEST(DroppedUrlsTest, ShortcutFilesGiveTheirTitleAndAddressAndOnlyWebTextsCount) {
  ScratchHive scratch;
  const QString folder = QString::fromStdString(scratch.Root());
  QDir().mkpath(folder);
  // The file is closed when the function returns, so its bytes are on disk before the drop is
  // examined.
  auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile file(folder + "/" + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return QUrl::fromLocalFile(folder + "/" + name);
  };
  // The URL in the other section must be passed over. The right one has a lower-case key, blanks
  // around the equals sign and different line ends.
  const QUrl news = write("News Site.url",
                          "[Other]\nURL=http://wrong/\n[InternetShortcut]\r\nurl = http://news.example/\r\n");
  // Neither the case of the section name nor that of the extension matters, and a blank inside the
  // address is kept.
  const QUrl upper = write("Shop.URL", "[internetshortcut]\nURL=https://shop.example/a b\n");
  // The right section without an address: the file is left out, title included.
  const QUrl empty = write("Empty.url", "[InternetShortcut]\nIconIndex=0\n");
  // The content would do, but the extension decides first.
  const QUrl other = write("notes.txt", "[InternetShortcut]\nURL=http://no.example/\n");

  std::vector<std::string> titles;
  std::vector<std::string> urls;
  QMimeData files;
  files.setUrls({news, upper, empty, other});
  // True although two of the four files give nothing: one usable file is enough. The two vectors
  // stay in step.
  ASSERT_TRUE(CTzOrreryTreeView::CollectDroppedUrls(files, &titles, &urls));
  EXPECT_EQ(titles, (std::vector<std::string>{"News Site", "Shop"}));
  EXPECT_EQ(urls, (std::vector<std::string>{"http://news.example/", "https://shop.example/a b"}));

  struct Case {
    const char* text;
    bool taken;
  };
  // Blanks around the text and the case of the scheme do not matter, but the scheme has to be
  // there and be http or https.
  const Case texts[] = {{"http://a.example/", true},
                        {" HTTPS://b.example/ ", true},
                        {"ftp://c.example/", false},
                        {"www.d.example", false}};
  for (const Case& c : texts) {
    QMimeData text;
    text.setText(c.text);
    // The vectors still hold the two shortcuts, whose titles differ from their addresses. They can
    // only come out equal if the call replaces the old content. A plain text has no file name, so
    // the address serves as its own title.
    EXPECT_EQ(CTzOrreryTreeView::CollectDroppedUrls(text, &titles, &urls), c.taken) << c.text;
    if (c.taken) {
      EXPECT_EQ(titles, urls) << c.text;
    }
  }
}

class FrameTest : public ShellFixture {
 protected:
  // The setting has to be written before Start(), which reads it. Tests that want an engine skip
  // this helper and call Start() directly.
  void StartDisconnected(const std::string& commandLine = "") {
    app->Settings().SetWhenStarting(2);
    Start(commandLine);
  }
};

TEST_F(FrameTest, StartingDisconnectedLeavesAnEmptyTreeAndCtrlNOpensTheDialog) {
  StartDisconnected();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const TzRect rect = CMainFrame::DefaultWindowRect(screen);
  EXPECT_EQ(Frame().geometry(), QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top));

  // Gives a delayed connection or dialog time to appear, so that the empty tree below means
  // something.
  PumpFor(350ms);
  EXPECT_EQ(Tree().topLevelItemCount(), 0);
  EXPECT_EQ(Tree().GetSession(), nullptr);
  EXPECT_EQ(Caption(), "Corvantile - Not Connected");
  EXPECT_FALSE(Frame().GetCommand(CMainFrame::kCmdDisconnect)->isEnabled());

  int dialogs = 0;
  ModalDriver driver([&](QWidget* modal) {
    if (auto* dialog = dynamic_cast<CEngineLoginDlg*>(modal)) {
      ++dialogs;
      dialog->reject();
    }
  });
  // A shortcut works only in the active window.
  Frame().activateWindow();
  QTest::keyClick(&Frame(), Qt::Key_N, Qt::ControlModifier);
  // The dialog may open inside keyClick() or only later from the event loop. The wait is for the
  // second case.
  if (dialogs == 0) PumpUntil([&] { return dialogs > 0; }, 2s);
  EXPECT_EQ(dialogs, 1);
  PumpFor(250ms);
  EXPECT_EQ(Tree().GetSession(), nullptr);  // cancelled: still disconnected
}

TEST_F(FrameTest, TheCaptionNamesTheEngineAndItsPlace) {
  StartDisconnected();
  // Sessions to an engine that is not there: only their names matter here.
  SaveEngine(*app, static_cast<unsigned>(testsupport::FreeLoopbackPort()));
  struct Case {
    const char* engine;
    int32_t nameFirst;
    const char* caption;
  };
  // An engine on this computer gets the short program name in front, another one the long name.
  // Only the pair for server7 shows the effect of the name-first setting.
  const Case cases[] = {
      {"LOCALHOST", 0, "Corvantile - LOCALHOST"},
      {"127.0.0.1", 0, "Corvantile - 127.0.0.1"},
      {"server7", 0, "Corvantile Manager - server7"},
      {"server7", 1, "server7 - Corvantile Manager"},
  };
  for (const Case& c : cases) {
    app->Settings().SetShowServerNameFirst(c.nameFirst);
    CTzMachine session(*app, std::string(c.engine), std::string("127.0.0.1"));
    Frame().SetSession(&session);
    app->Document().SetTitle(c.engine);
    Frame().OnUpdateFrameTitle();
    EXPECT_EQ(Caption(), c.caption);
    // The session dies at the end of this pass, so the window has to let go of it first or it
    // would keep a dangling pointer.
    Frame().SetSession(nullptr);
  }
  const std::string local = app->GetLocalHostName();
  // The computer's name may not be available. If it is, it counts as local just like LOCALHOST.
  if (!local.empty()) {
    EXPECT_EQ(CMainFrame::TitlePart(*app, &local), "Corvantile");
  }
  PumpFor(50ms);
}

TEST_F(FrameTest, TheUpdateAddressCarriesTheVersionAndEscapesBlanks) {
  StartDisconnected();
  Frame().RunCommand(CMainFrame::kCmdCheckForUpdate);
  ASSERT_EQ(openedUrls.size(), 1u);
  EXPECT_EQ(openedUrls[0], "http://updates.example.invalid/updatecheck.cfm?version=" + GetVersionText());
  EXPECT_EQ(openedUrls[0].find("&adsdate="), std::string::npos);

  // The server name is escaped byte by byte: the blank becomes %20, the tab %09, and the two UTF-8
  // bytes of the accented letter %c3 and %a9, in lower-case hex.
  app->Settings().Store().SetSettingString("Settings", "UpdateCheckServer", "up date.example\t\xC3\xA9");
  EXPECT_EQ(Frame().BuildUpdateCheckAddress(),
            "http://up%20date.example%09%c3%a9/updatecheck.cfm?version=" + GetVersionText());
}

TEST_F(FrameTest, AWebPageThatNoBrowserOpensIsSaidInTheStatusBar) {
  StartDisconnected();
  bool browserStarts = false;
  // Takes the place of the fixture's function but keeps recording the addresses. It captures
  // browserStarts by reference, so changing the variable later is enough to let the browser start.
  CTzShellSeams::SetOpenUrl([&](const std::string& url) {
    openedUrls.push_back(url);
    return browserStarts;
  });
  auto said = [](const std::string& url) { return "No web browser could be started to open " + url + "."; };
  Frame().RunCommand(CMainFrame::kCmdCheckForUpdate);
  ASSERT_EQ(openedUrls.size(), 1u);
  EXPECT_EQ(Frame().GetMessageText(), said(openedUrls[0]));
  // The links of the pages and dialogs open through the same seam.
  CLinkLabel link("the list", "http://lists.example/download", &Frame());
  link.show();
  QTest::mouseClick(&link, Qt::LeftButton);
  EXPECT_EQ(Frame().GetMessageText(), said("http://lists.example/download"));
  // A page that opens says nothing.
  browserStarts = true;
  // A marker: if it is still there after two successful openings, nothing was written over it.
  Frame().SetMessageText("Ready");
  QTest::mouseClick(&link, Qt::LeftButton);
  Frame().RunCommand(CMainFrame::kCmdCheckForUpdate);
  // Two openings that failed and two that worked: the address is handed over each time, whatever
  // came of the last attempt.
  EXPECT_EQ(openedUrls.size(), 4u);
  EXPECT_EQ(Frame().GetMessageText(), "Ready");
}

// Each kind of node has a picture of its own, and the tree shows it.
TEST_F(FrameTest, EveryNodeKindHasItsOwnPictureInTheTree) {
  ScriptedPeer engine;
  AnswerLogins(engine);
  SaveEngine(*app, engine.Port());
  // With 0 the program logs in to the saved engine at once, without a dialog.
  app->Settings().SetWhenStarting(0);
  Start();
  ASSERT_TRUE(PumpUntil([&] { return Tree().IsConnected() && Tree().topLevelItemCount() == 7; }, 20s));
  // Icons cannot be compared directly, so both are drawn at the same size and turned into the same
  // pixel format, which leaves only the picture itself to differ.
  auto image = [](const QIcon& icon) {
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
  };
  std::map<uint32_t, QImage> byId;
  int nodes = 0;
  // Visits the whole tree, children of collapsed nodes included.
  for (QTreeWidgetItemIterator it(&Tree()); *it != nullptr; ++it) {
    const CTzMachineItem* node = Tree().NodeOf(*it);
    ASSERT_NE(node, nullptr);
    ++nodes;
    const uint32_t id = node->GetImageId();
    EXPECT_TRUE(CTzNodeIcon::HasPicture(id)) << node->GetCaption();
    EXPECT_EQ(image((*it)->icon(0)), image(CTzNodeIcon::ForImage(id))) << node->GetCaption();
    // emplace() keeps the first picture of an id that comes again, which is how 21 nodes give 20
    // entries.
    byId.emplace(id, image((*it)->icon(0)));
  }
  EXPECT_EQ(nodes, 21);
  // Twenty ids (the site-filter and ad-site lists share one), twenty different pictures.
  ASSERT_EQ(byId.size(), 20u);
  // Starts the inner loop behind the outer one, so each of the 190 pairs is compared once and no
  // picture with itself.
  for (auto a = byId.begin(); a != byId.end(); ++a) {
    for (auto b = std::next(a); b != byId.end(); ++b)
      EXPECT_NE(a->second, b->second) << a->first << " " << b->first;
  }
  Tree().expandAll();
  SavePicture(Frame(), "tree_node_pictures");
}

// A page that must stay open.
class KeepOpen : public CTzView {
 public:
  // Joins the document's views for exactly its own lifetime, so the document must outlive it.
  explicit KeepOpen(CTzOrreryDoc& document) : m_document(document) { m_document.AddView(this); }
  ~KeepOpen() override { m_document.RemoveView(this); }
  void OnUpdate(CTzView*, int32_t hint, const TzHintObject&) override {
    // Before closing, the document asks its views with this hint; a view objects by clearing the
    // flag. Other hints are ignored.
    if (hint == kHintMayClose) m_document.SetMayClose(false);
  }

 private:
  CTzOrreryDoc& m_document;
};

TEST_F(FrameTest, AViewThatClearsMayCloseKeepsTheWindowOpen) {
  StartDisconnected();
  {
    KeepOpen keep(app->Document());
    Frame().close();
    EXPECT_TRUE(Frame().isVisible());
    EXPECT_FALSE(app->IsQuitting());
    // The flag is back to true after the refused attempt, so one objection does not block the next
    // try.
    EXPECT_TRUE(app->Document().GetMayClose());
  }
  // The objecting view has left with its scope, so nothing holds the window open now.
  Frame().RunCommand(CMainFrame::kCmdExit);
  EXPECT_FALSE(Frame().isVisible());
  EXPECT_TRUE(app->IsQuitting());
}

TEST_F(FrameTest, HelpShowsTheDerivedIdAndSaysThatNoneIsInstalled) {
  StartDisconnected();
  Frame().RunCommand(CMainFrame::kCmdHelpTopics);
  EXPECT_EQ(Frame().GetMessageText(), "No help is installed.");
  // 0x200A5 is passed on without its leading 0x20000, as 0xA5, while 0x30001 goes through whole.
  // The 0 at the front of the list comes from the Help Topics command above.
  app->WinHelp(0x200A5);
  app->WinHelp(0x20080);  // the main window's own id: no help
  app->WinHelp(0x30001);
  EXPECT_EQ(helpIds, (std::vector<uint32_t>{0, 0xA5, 0x30001}));
}

TEST_F(FrameTest, TheIpMasksSwitchSelectsIpRangesNext) {
  // Another selection is saved first, so that 37 afterwards can only come from the switch.
  app->Settings().SetLastSelected(4, 0);
  StartDisconnected("  -IPMASKS ");
  EXPECT_EQ(app->Settings().GetLastSelected(), 37);
  EXPECT_EQ(app->Settings().GetLastSelectedSub(), 0);
  // Taking the request also clears it, so the second call finds nothing: it is honoured once for
  // each start.
  EXPECT_TRUE(app->TakeAddressRangeStart());
  EXPECT_FALSE(app->TakeAddressRangeStart());
  EXPECT_FALSE(app->IsMaster());
}

TEST_F(FrameTest, AReplacedPageGoesOnlyFromTheEventLoop) {
  StartDisconnected();
  // A QPointer turns null when its object is destroyed, which makes it a safe probe for the moment
  // the page really goes.
  QPointer<CTzOrreryView> old = Frame().GetPage();
  ASSERT_FALSE(old.isNull());
  Frame().SwitchPageView(0, nullptr);
  EXPECT_FALSE(old.isNull());
  EXPECT_NE(Frame().GetPage(), old.data());
  // Carries out the pending deletions without running an event loop. Until then the old page lives
  // on, so code of its own that caused the switch can still return into it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
}

TEST_F(FrameTest, TheStopRequestEndsTheProgramWithinATickAlsoFromAModalLoop) {
  StartDisconnected();
  // Declared outside the driver's function, so the mutex is still held after that function returns
  // and the program has time to notice it.
  tz::NamedMutex stop;
  ModalDriver driver([&stop](QWidget*) {
    // Inside the dialog's loop the stop tools ask every manager to end.
    stop = tz::NamedMutex::Create(CTzOrreryApp::kStopMutex);
  });
  // Delayed so that exec() is already running and the About box opens its own loop inside it.
  QTimer::singleShot(50, [&] { Frame().RunCommand(CMainFrame::kCmdAbout); });
  QTimer failSafe;
  failSafe.setSingleShot(true);
  // If the stop request goes unnoticed, the program ends with 99 after ten seconds and the test
  // fails instead of hanging.
  QObject::connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  failSafe.start(10000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(app->IsQuitting());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(driver.count, 1);
  // The name must be free again, or a program started by a later test would take it for a request
  // to stop.
  stop.Release();
}

}  // namespace
