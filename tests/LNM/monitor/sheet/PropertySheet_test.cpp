// The monitor's property sheet with its Connection and General pages, opened against a fake
// engine on loopback, as the tray opens it and as a window of its own.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

#include "LNM/monitor/app/MonitorHelp.h"
#include "LNM/monitor/sheet/ConnectionPage.h"
#include "LNM/monitor/sheet/GeneralOptions.h"
#include "LNM/monitor/sheet/PropPage.h"
#include "LNM/monitor/sheet/PropertiesDlg.h"
#include "LNM/monitor/status/StatusDlg.h"
#include "LNM/monitor/status/StatusPanel.h"
#include "LNM/monitor/tray/MonitorTrayIcon.h"
#include "LNM/shared/AboutDlg.h"
#include "platform/core/MessageBox.h"
#include "tests/LNM/monitor/SheetTestSupport.h"

namespace {

using namespace sheet_test;

// Checks which pages the sheet offers, what its buttons store and how its windows open and close,
// all against a FakeMonitorServer in the same process. A test makes the server, calls Start with
// its port and has SetWord send the status word before it opens a window, because the sheet picks
// its pages from the link's state when it is built. ShowSheet gives a window that the test body
// drives directly. The tray, OnCommand and OpenPropertySheet go through the application instead,
// where a ModalScript or the open dialog itself is acted on. Stored values pass through
// CMonitorProfile, so a later window in a test sees what an earlier one kept, and Observe shows
// whether a closed window left anything registered.
std::vector<std::string> Captions(const CPropertiesDlg& sheet) {
  std::vector<std::string> captions;
  for (int i = 0; i < sheet.PageCount(); ++i) captions.push_back(sheet.Page(i)->Caption().toStdString());
  return captions;
}

// Greeting slots: 2002 dialer, 2003 sharing, 2007 configuration, 2008 LAN test, 2010
// advanced, 2015 disconnect, 2011 sharing bound, 2014 satellite.
enum Right { kDialer = 0, kConfiguration = 2, kLanTest = 3, kDirecPc = 7 };

// Builds on MonitorFixture, whose SetUp the tests call again by hand when they need a second
// monitor. The order is to let go of the old m_app first, then SetUp, then Start.
class PropertySheetTest : public MonitorFixture {
 protected:
  // The sheet shown as a window of its own (no loop of its own runs on it).
  std::unique_ptr<CPropertiesDlg> ShowSheet() {
    // The caller owns the sheet, which is built on *m_app. Tests that replace the monitor let
    // their sheets go out of scope before they do so.
    auto sheet = std::make_unique<CPropertiesDlg>(*m_app);
    sheet->show();
    return sheet;
  }
  // The tab is switched before the page is handed out because a page is built when it is first
  // shown, and its controls can be looked up only after that. General is at index 1 for local and
  // remote engines alike. The result is null should another page ever stand there, which one
  // caller asserts against.
  CGeneralOptions* General(CPropertiesDlg& sheet) {
    sheet.Tabs()->setCurrentIndex(1);
    return dynamic_cast<CGeneralOptions*>(sheet.Page(1));
  }
};

// Each case starts a monitor of its own and compares the captions with the table. A local engine
// gives all six pages without any right, and the satellite right takes Dial away. A remote one
// starts from Connection and General and gains pages by right: kConfiguration sets greeting slot 2
// and so adds Server and IP Ranges.
TEST_F(PropertySheetTest, ThePagesFollowWhereTheEngineIsAndWhatItAllows) {
  struct Case {
    const char* name;
    const char* engineAddress;  // as configured
    // Where the fake engine listens. It is null in the unreachable case, where no server is made
    // and the value is not read.
    const char* serverAddress;
    // Indexes into the server's greeting, taken from Right. Each slot named here is set to 1, and
    // the others keep the fake server's own value.
    std::vector<int> rights;
    bool reachable;
    std::vector<std::string> pages;
  };
  const std::vector<Case> cases = {
      {"localhost in capitals",
       "LOCALHOST",
       "127.0.0.1",
       {},
       true,
       {"Connection", "General", "Test", "Server", "IP Ranges", "Dial"}},
      {"localhost over the satellite",
       "LOCALHOST",
       "127.0.0.1",
       {kDirecPc},
       true,
       {"Connection", "General", "Test", "Server", "IP Ranges"}},
      {"remote with the LAN test",
       "127.0.0.2",
       "127.0.0.2",
       {kLanTest},
       true,
       {"Connection", "General", "Test"}},
      {"remote with configuration",
       "127.0.0.2",
       "127.0.0.2",
       {kConfiguration},
       true,
       {"Connection", "General", "Server", "IP Ranges"}},
      {"remote with dialer configuration",
       "127.0.0.2",
       "127.0.0.2",
       {kDialer},
       true,
       {"Connection", "General", "Dial"}},
      {"remote without rights", "127.0.0.2", "127.0.0.2", {}, true, {"Connection", "General"}},
      // Unavailable is never local, whatever the address says.
      {"local and unreachable", "127.0.0.1", nullptr, {}, false, {"Connection", "General"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture has already set up one monitor, so even the first case replaces it. Without this
    // a case would inherit the link and rights of the case before it.
    m_app.reset();
    SetUp();
    std::unique_ptr<FakeMonitorServer> server;
    // A free port with nothing listening on it makes the unreachable case fail to connect. A
    // reachable case overwrites it with its server's port.
    unsigned port = static_cast<unsigned>(testsupport::FreeLoopbackPort());
    if (c.reachable) {
      server = MakeServer(c.serverAddress);
      // The rights go into the greeting before Start, so they are in place by the time the monitor
      // connects.
      for (int right : c.rights) server->greeting[static_cast<size_t>(right)] = 1;
      port = server->Port();
    }
    Start(port, c.engineAddress);
    // The sheet must be built from a settled state: either the status word has been set, or the
    // attempt to connect has ended in a closed link.
    if (server) {
      SetWord(*server, 2);
    } else {
      ASSERT_TRUE(PumpUntil([&] { return m_app->EngineLink()->IsClosed(); }));
    }
    CPropertiesDlg sheet(*m_app);
    EXPECT_EQ(Captions(sheet), c.pages);
    // Runs parallel to the caption list inside the loop, and the two must stay in step. The page
    // index cannot be used directly: with only the dialer right, Dial is page 2 of the sheet but
    // entry 5 of the lists, which gives 268.
    const std::vector<int> ids = {103, 102, 1052, 1051, 181, 268};
    for (int i = 0; i < sheet.PageCount(); ++i) {
      const std::string caption = sheet.Page(i)->Caption().toStdString();
      const std::vector<std::string> all = {"Connection", "General", "Test", "Server", "IP Ranges", "Dial"};
      const auto at = std::find(all.begin(), all.end(), caption) - all.begin();
      EXPECT_EQ(sheet.Page(i)->DialogId(), ids[static_cast<size_t>(at)]) << caption;
    }
    // Rights that change while the sheet is open add no page.
    if (server) {
      // By the table, a new sheet on the remote engine without rights would now also offer Test,
      // Server and IP Ranges. The open one must keep the two pages it was built with.
      server->Push("2008 1 + 1");
      server->Push("2007 1 + 1");
      ASSERT_TRUE(PumpUntil([&] { return m_app->Permissions().AllowRemoteConfig() == 1; }));
      EXPECT_EQ(Captions(sheet), c.pages);
    }
    // This sheet is never shown, accepted or rejected, so its clean-up is called by hand, and
    // before the monitor it was built on exits.
    sheet.OnDestroy();
    m_app->ExitInstance();
  }
}

// Both ways of closing are covered: reject stores page 2 and the place, and the next sheet opens
// there and closes with accept. The odd defaults, -7 and -1, tell a missing key from a stored
// number, since GetInt returns the default when nothing is kept.
TEST_F(PropertySheetTest, TheKeptPageFallsBackToTheFirstAndThePlaceIsReused) {
  auto server = MakeServer();
  Start(server->Port());
  SetWord(*server, 2);
  EXPECT_EQ(CPropertiesDlg::RememberedPage(), 0);
  EXPECT_EQ(CMonitorProfile::GetInt("Position", "Left", -7), -7) << "nothing stored before the first close";
  {
    auto sheet = ShowSheet();
    ASSERT_EQ(sheet->PageCount(), 6);
    EXPECT_EQ(sheet->Tabs()->currentIndex(), 0);
    sheet->Tabs()->setCurrentIndex(2);
    sheet->move(140, 90);
    sheet->reject();
  }
  EXPECT_EQ(CPropertiesDlg::RememberedPage(), 2);
  EXPECT_EQ(CMonitorProfile::GetInt("Position", "Left", -1), 140);
  EXPECT_EQ(CMonitorProfile::GetInt("Position", "Top", -1), 90);
  // Only the lower bound is checked for Right and Bottom, as the sheet's size depends on fonts and
  // style. Being greater than Left and Top proves that a real extent was stored.
  EXPECT_GT(CMonitorProfile::GetInt("Position", "Right", -1), 140);
  EXPECT_GT(CMonitorProfile::GetInt("Position", "Bottom", -1), 90);
  {
    auto sheet = ShowSheet();
    EXPECT_EQ(sheet->Tabs()->currentIndex(), 2) << "the page it was closed on";
    EXPECT_EQ(sheet->pos(), QPoint(140, 90));
    sheet->accept();
  }
  // The engine now grants a remote monitor nothing: two pages, so the first one.
  m_app->ExitInstance();
  m_app.reset();
  SetUp();
  auto remote = MakeServer("127.0.0.2");
  Start(remote->Port(), "127.0.0.2");
  SetWord(*remote, 2);
  auto sheet = ShowSheet();
  ASSERT_EQ(sheet->PageCount(), 2);
  EXPECT_EQ(sheet->Tabs()->currentIndex(), 0);
  EXPECT_TRUE(sheet->Page(0)->IsInitialized()) << "the start page is built when the sheet shows";
  EXPECT_FALSE(sheet->Page(1)->IsInitialized()) << "other pages when first shown";
  sheet->reject();
}

// The sheet takes its size once, from every page: showing a page for the first time
// moves nothing under the pointer.
TEST_F(PropertySheetTest, TheSheetKeepsOneSizeWhicheverPageIsShownFirst) {
  auto server = MakeServer();
  Start(server->Port());
  SetWord(*server, 2);
  auto sheet = ShowSheet();
  ASSERT_EQ(sheet->PageCount(), 6);
  // Qt puts layout work off by posting LayoutRequest events. They are delivered here so that the
  // size taken as the reference is the settled one, and again after each tab change so that a late
  // resize cannot slip past the comparison.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QSize first = sheet->size();
  for (int index = 0; index < sheet->PageCount(); ++index) {
    sheet->Tabs()->setCurrentIndex(index);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    PumpFor(20ms);
    EXPECT_EQ(sheet->size(), first) << sheet->Tabs()->tabText(index).toStdString();
    // Each page fits inside the sheet as it opened.
    EXPECT_TRUE(sheet->Tabs()->currentWidget()->size().expandedTo(sheet->Page(index)->minimumSizeHint()) ==
                sheet->Tabs()->currentWidget()->size())
        << sheet->Tabs()->tabText(index).toStdString();
  }
  sheet->reject();
}

// Address and port take effect differently. A new address alone is stored and leaves the running
// link as it is; only a new port makes a link, and that link then picks up the address stored
// earlier. The second server gives the test another port that really answers.
TEST_F(PropertySheetTest, GeneralKeepsTheLinkForTheSamePortAndReconnectsForANewOne) {
  auto server = MakeServer();
  auto other = MakeServer();
  Start(server->Port());
  SetWord(*server, 2);
  auto sheet = ShowSheet();
  CGeneralOptions* general = General(*sheet);
  ASSERT_NE(general, nullptr);
  auto* address = general->Control<QLineEdit>(CGeneralOptions::kAddressId);
  auto* port = general->Control<QLineEdit>(CGeneralOptions::kPortId);
  auto* advanced = general->Control<QCheckBox>(CGeneralOptions::kAdvancedModeId);
  ASSERT_TRUE(address && port && advanced);
  // The address in effect, though none is configured.
  EXPECT_EQ(address->text(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(port->text(), QString::number(server->Port()));
  EXPECT_FALSE(advanced->isChecked());
  // The sheet's buttons carry their numeric id as object name, so the lookup is by the id written
  // in decimal.
  auto* apply = sheet->findChild<QPushButton*>(QString::number(CPropertiesDlg::kApplyId));
  ASSERT_NE(apply, nullptr);
  EXPECT_FALSE(apply->isEnabled());

  address->setText(QStringLiteral("localhost"));
  advanced->click();
  EXPECT_TRUE(general->IsModified());
  EXPECT_TRUE(apply->isEnabled());
  // Both the count and the pointer are kept. A replaced link could be allocated at the same
  // address, so an equal pointer alone would not prove that the link survived.
  const uint64_t links = m_app->LinksMade();
  const CEngineLink* link = m_app->EngineLink();
  apply->click();
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_EQ(CMonitorProfile::GetString("Setup", "EngineIPAddr", "?"), "localhost");
  EXPECT_EQ(CMonitorProfile::GetInt("Setup", "PropsByDefault", -1), 1);
  EXPECT_EQ(m_app->LinksMade(), links);
  EXPECT_EQ(m_app->EngineLink(), link);
  EXPECT_TRUE(m_app->EngineLink()->IsConnected());

  // OK has to apply this pending change itself, as Apply is not pressed again. Exactly one more
  // link is expected, to the other server, while the first server loses its client.
  port->setText(QString::number(other->Port()));
  Click(sheet.get(), CPropertiesDlg::kOkId);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(CMonitorProfile::GetInt("Setup", "Port", -1), static_cast<int32_t>(other->Port()));
  EXPECT_EQ(m_app->LinksMade(), links + 1);
  ASSERT_NE(m_app->EngineLink(), nullptr);
  EXPECT_EQ(m_app->EngineLink()->Port(), other->Port());
  EXPECT_EQ(m_app->EngineLink()->Address(), "localhost") << "the new address goes with the new link";
  EXPECT_TRUE(PumpUntil([&] { return other->Accepted() == 1 && m_app->EngineLink()->IsConnected(); }));
  EXPECT_TRUE(PumpUntil([&] { return server->Clients() == 0; })) << "the old link is dropped";
}

// One bad field must hold back the whole page. The address and the check box are changed along
// with the port, and afterwards every stored value is compared with what it was before. 0, 70000
// and -1 are integers outside 1 to 65535 and get the range message, while "port" is no integer and
// gets the other one.
TEST_F(PropertySheetTest, APortOutsideTheRangeIsRefusedAndNothingIsApplied) {
  auto server = MakeServer();
  Start(server->Port());
  SetWord(*server, 2);
  CMonitorProfile::WriteString("Setup", "EngineIPAddr", "127.0.0.1");
  for (const char* text : {"0", "70000", "-1", "port"}) {
    SCOPED_TRACE(text);
    // A new recorder for each text starts the count at zero, so the first refusal is box 1 and the
    // one from Apply is box 2.
    BoxRecorder boxes;
    auto sheet = ShowSheet();
    CGeneralOptions* general = General(*sheet);
    general->Control<QLineEdit>(CGeneralOptions::kAddressId)->setText(QStringLiteral("10.1.2.3"));
    general->Control<QLineEdit>(CGeneralOptions::kPortId)->setText(QString::fromLatin1(text));
    general->Control<QCheckBox>(CGeneralOptions::kAdvancedModeId)->click();
    // Leaves the faulty page before OK is pressed. The sheet must find the refusal on a page that
    // is not in front and bring that page forward, which the check for index 1 shows.
    sheet->Tabs()->setCurrentIndex(0);
    const uint64_t links = m_app->LinksMade();
    EXPECT_FALSE(sheet->PressOk());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    const std::string expected = std::string(text) == "port" ? "Please enter an integer."
                                                             : "Please enter an integer between 1 and 65535.";
    EXPECT_EQ(boxes.boxes[0].text, expected);
    EXPECT_EQ(boxes.boxes[0].caption, "Linkwatch");
    EXPECT_TRUE(sheet->isVisible()) << "the sheet stays";
    EXPECT_EQ(sheet->Tabs()->currentIndex(), 1) << "on the page that refused";
    EXPECT_TRUE(general->IsModified());
    EXPECT_EQ(CMonitorProfile::GetString("Setup", "EngineIPAddr", "?"), "127.0.0.1");
    EXPECT_EQ(CMonitorProfile::GetInt("Setup", "Port", -1), static_cast<int32_t>(server->Port()));
    // -1 is the default handed back for a missing key: the clicked check box was not stored, not
    // even as 0.
    EXPECT_EQ(CMonitorProfile::GetInt("Setup", "PropsByDefault", -1), -1);
    EXPECT_EQ(m_app->LinksMade(), links);
    // Apply refuses the same way.
    Click(sheet.get(), CPropertiesDlg::kApplyId);
    EXPECT_EQ(boxes.boxes.size(), 2u);
    sheet->reject();
  }
  // The ends of the range are taken.
  for (int port : {1, 65535}) {
    auto sheet = ShowSheet();
    General(*sheet)->Control<QLineEdit>(CGeneralOptions::kPortId)->setText(QString::number(port));
    EXPECT_TRUE(sheet->PressOk());
    EXPECT_EQ(CMonitorProfile::GetInt("Setup", "Port", -1), port);
  }
}

TEST_F(PropertySheetTest, HelpNamesTheActivePageAndWithDebugHelpShowsTheBoxFirst) {
  auto server = MakeServer();
  Start(server->Port());
  SetWord(*server, 2);
  std::vector<std::pair<std::string, int>> viewed;
  // The viewer is set through a namespace function rather than on m_app, and this one holds a
  // reference to the local list. It has to be replaced before the list goes out of scope, which
  // the later call with nullptr does.
  monitor_help::SetViewer([&](const std::string& file, int id) { viewed.emplace_back(file, id); });
  BoxRecorder boxes;
  const std::string file = m_env.ProgramFolder() + "/LNMMonitor.hlp";
  {
    auto sheet = ShowSheet();
    General(*sheet);
    Click(sheet.get(), CPropertiesDlg::kHelpId);
    EXPECT_TRUE(boxes.boxes.empty()) << "no box without DebugHelp";
    CMonitorProfile::WriteInt("Setup", "DebugHelp", 1);
    // Runs while the box is up. The list then holds just the view from the first click, so a count
    // of 1 proves that the second view has not happened yet.
    boxes.whileOpen = [&] { EXPECT_EQ(viewed.size(), 1u) << "the box comes before the viewer"; };
    Click(sheet.get(), CPropertiesDlg::kHelpId);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Help file path:\t\"" + file + "\"\r\nHelp message ID:\t102");
    // The icon kind sits in bits 4 to 7 of the box type. The mask drops the button bits below
    // them, so the check does not depend on which buttons are shown.
    EXPECT_EQ(boxes.boxes[0].type & 0xF0, static_cast<unsigned>(tz::kMbIconInformation));
    // The check has to go before the next click: by then two views are recorded, and its expected
    // count of 1 would fail.
    boxes.whileOpen = nullptr;
    sheet->Tabs()->setCurrentIndex(0);
    Click(sheet.get(), CPropertiesDlg::kHelpId);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_NE(boxes.boxes[1].text.find("Help message ID:\t103"), std::string::npos);
    // Without a viewer (the suite ships no help file) Help says so, after the debug box.
    monitor_help::SetViewer(nullptr);
    Click(sheet.get(), CPropertiesDlg::kHelpId);
    ASSERT_EQ(boxes.boxes.size(), 4u);
    EXPECT_NE(boxes.boxes[2].text.find("Help message ID:\t103"), std::string::npos);
    EXPECT_EQ(boxes.boxes[3].text, "No help is installed.");
    EXPECT_EQ(boxes.boxes[3].type & 0xF0, static_cast<unsigned>(tz::kMbIconInformation));
    // With the debug box off again one click adds a single box, from four to five, where the click
    // before added two.
    CMonitorProfile::WriteInt("Setup", "DebugHelp", 0);
    Click(sheet.get(), CPropertiesDlg::kHelpId);
    ASSERT_EQ(boxes.boxes.size(), 5u);
    EXPECT_EQ(boxes.boxes[4].text, "No help is installed.");
    sheet->reject();
  }
  // General is viewed twice, without and with the debug box, then Connection once. The clicks made
  // without a viewer add nothing.
  EXPECT_EQ(viewed, (std::vector<std::pair<std::string, int>>{{file, 102}, {file, 102}, {file, 103}}));
}

// While it is open the sheet is the application's one message sink, its open sheet and its main
// window. After it closes all three must be given back, with the main window falling back to the
// sink window.
TEST_F(PropertySheetTest, TheConnectionPageHearsTheEngineWhileTheSheetIsOpen) {
  auto server = MakeServer();
  server->connectionName = "Office";
  Start(server->Port());
  SetWord(*server, 17);
  {
    auto sheet = ShowSheet();
    EXPECT_EQ(m_app->Observe().messageSinks, 1u);
    EXPECT_EQ(m_app->Observe().openSheet, sheet.get());
    EXPECT_EQ(m_app->Observe().mainWindow, sheet.get());
    // Its icon is the tray's.
    EXPECT_GT(m_app->Tray().ShownIcon(), 0);
    EXPECT_EQ(sheet->windowIcon().pixmap(16, 16).toImage(),
              MonitorIcon(m_app->Tray().ShownIcon()).pixmap(16, 16).toImage());
    auto* connection = dynamic_cast<CConnection*>(sheet->Page(0));
    ASSERT_NE(connection, nullptr);
    ASSERT_NE(connection->Panel(), nullptr);
    EXPECT_TRUE(connection->TimerRunning());
    // With the page's own timer stopped, a tick cannot change the labels between the push and the
    // checks, so they show the pushed numbers.
    connection->StopTimer();
    CDunPerf perf;
    perf.m_bytesReceived = 1234567;
    // Larger than 2,147,483,647, the highest signed 32-bit value, so a label that treated the
    // count as signed would show a negative number.
    perf.m_bytesSent = 3000000000u;
    perf.m_speed = 28800;
    perf.m_connectTime = 5000;
    // The duration is the time stamp less the connect time: 3661 seconds, which is 3600 + 60 + 1
    // and so reads 01:01:01.
    perf.m_timeStamp = 5000 + 3661;
    server->PushObject(perf, 2005);
    auto* received = connection->Control<QLabel>(CStatusPanel::kBytesReceived);
    ASSERT_NE(received, nullptr);
    // The label reads N/A until the object has been handled. One wait is enough, since the other
    // figures come in the same object.
    ASSERT_TRUE(PumpUntil([&] { return received->text() != QStringLiteral("N/A"); }));
    EXPECT_EQ(received->text(), QStringLiteral("1,234,567"));
    EXPECT_EQ(connection->Control<QLabel>(CStatusPanel::kBytesSent)->text(), QStringLiteral("3,000,000,000"));
    EXPECT_EQ(connection->Control<QLabel>(CStatusPanel::kSpeed)->text(), QStringLiteral("28.8 Kbps"));
    EXPECT_EQ(connection->Control<QLabel>(CStatusPanel::kDuration)->text(), QStringLiteral("01:01:01"));
    EXPECT_EQ(connection->Control<QLabel>(CStatusPanel::kSecondLine)->text(),
              QStringLiteral("Connected to Office"));
    sheet->reject();
  }
  EXPECT_EQ(m_app->Observe().messageSinks, 0u);
  EXPECT_EQ(m_app->Observe().openSheet, nullptr);
  EXPECT_EQ(m_app->Observe().mainWindow, m_app->SinkWnd());
}

TEST_F(PropertySheetTest, TheTrayOpensTheRealWindowsOneAfterTheOther) {
  auto server = MakeServer();
  Start(server->Port());
  SetWord(*server, 2);
  // Makes the double click open the sheet rather than the status dialog. It is the value that the
  // General page's advanced mode box stores.
  CMonitorProfile::WriteInt("Setup", "PropsByDefault", 1);
  std::vector<std::string> seen;
  // The first sheet's loop runs inside the double click.
  bool firstReturned = false;
  // The steps take the modal windows in the order they appear, and each closes the one it is
  // given. The button pressed decides what follows: Status Only leads to the status dialog,
  // Advanced leads back to a sheet, and Cancel ends the chain.
  ModalScript script({
      [&](QWidget& window) {
        auto* sheet = dynamic_cast<CPropertiesDlg*>(&window);
        EXPECT_NE(sheet, nullptr);
        if (!sheet) return false;
        seen.push_back("sheet");
        EXPECT_TRUE(m_app->SinkWnd()->DialogOpen());
        EXPECT_EQ(m_app->Observe().openSheet, sheet);
        EXPECT_EQ(m_app->Observe().mainWindow, sheet);
        EXPECT_EQ(m_app->Observe().openStatus, nullptr);
        // A second double click while it is open opens nothing.
        m_fakeTray->Click(ITrayIcon::Click::kDoubleLeft);
        EXPECT_EQ(QApplication::activeModalWidget(), sheet);
        // "&Status Only...": the sheet applies and closes, the status dialog follows.
        Click(sheet->Page(0), CConnection::kStatusOnlyId);
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(m_app->Observe().openSheet, nullptr);
        return true;
      },
      [&](QWidget& window) {
        auto* status = dynamic_cast<CStatusDlg*>(&window);
        EXPECT_NE(status, nullptr);
        if (!status) return false;
        seen.push_back("status");
        EXPECT_TRUE(firstReturned) << "never inside the sheet's loop";
        EXPECT_EQ(m_app->Observe().openSheet, nullptr);
        EXPECT_EQ(m_app->Observe().openStatus, status);
        EXPECT_EQ(m_app->Observe().mainWindow, status);
        EXPECT_TRUE(m_app->SinkWnd()->DialogOpen());
        Click(status, CStatusDlg::kAdvancedId);
        EXPECT_FALSE(status->isVisible());
        return true;
      },
      [&](QWidget& window) {
        auto* sheet = dynamic_cast<CPropertiesDlg*>(&window);
        EXPECT_NE(sheet, nullptr);
        if (!sheet) return false;
        seen.push_back("sheet");
        EXPECT_EQ(m_app->Observe().openStatus, nullptr);
        EXPECT_EQ(sheet->Tabs()->currentIndex(), 0) << "kept from the first sheet";
        Click(sheet, CPropertiesDlg::kCancelId);
        return true;
      },
  });
  m_fakeTray->Click(ITrayIcon::Click::kDoubleLeft);
  // Set only once the click has returned. The status step reads it to prove that its window was
  // not opened from within that call.
  firstReturned = true;
  EXPECT_TRUE(
      PumpUntil([&] { return script.Finished() && QApplication::activeModalWidget() == nullptr; }, 20s));
  EXPECT_FALSE(script.TimedOut());
  EXPECT_EQ(seen, (std::vector<std::string>{"sheet", "status", "sheet"}));
  EXPECT_FALSE(m_app->SinkWnd()->DialogOpen());
  EXPECT_EQ(m_app->Observe().mainWindow, m_app->SinkWnd());
  EXPECT_EQ(m_app->Observe().messageSinks, 0u);
  // The menu's rows open them as well.
  ModalScript rows({
      [&](QWidget& window) {
        EXPECT_NE(dynamic_cast<CStatusDlg*>(&window), nullptr);
        Click(&window, CStatusDlg::kCloseId);
        return true;
      },
      [&](QWidget& window) {
        EXPECT_NE(dynamic_cast<CPropertiesDlg*>(&window), nullptr);
        Click(&window, CPropertiesDlg::kOkId);
        return true;
      },
  });
  // Each row returns with its window open: the next row is chosen once it has closed.
  m_app->SinkWnd()->OnCommand(CMonitorSinkWnd::kStatus);
  // Waiting for the step alone would not do: while DialogOpen still holds, a further command opens
  // nothing and the second step would wait in vain.
  ASSERT_TRUE(PumpUntil([&] { return rows.Done() == 1 && !m_app->SinkWnd()->DialogOpen(); }, 20s));
  m_app->SinkWnd()->OnCommand(CMonitorSinkWnd::kProperties);
  EXPECT_TRUE(
      PumpUntil([&] { return rows.Finished() && QApplication::activeModalWidget() == nullptr; }, 20s));
  EXPECT_FALSE(rows.TimedOut());
}

// Closes the modal window in front should a call still wait for it after a few seconds, so
// that a call that waits fails the test instead of hanging it.
class ModalWatchdog {
 public:
  ModalWatchdog() {
    m_timer.setSingleShot(true);
    // The timer is a member, so the connection ends with the watchdog and the captured pointer
    // cannot outlive it.
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      // The cast gives null when no modal dialog is open, and then nothing is marked. Fired
      // therefore means that a dialog really had to be closed.
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        m_fired = true;
        dialog->reject();
      }
    });
    // A timer fires only while an event loop runs. A command that waits in a loop of its own lets
    // the five seconds pass there and is released, while one that returns at once leaves Fired
    // false for the check right after it.
    m_timer.start(5000);
  }
  bool Fired() const { return m_fired; }

 private:
  QTimer m_timer;
  bool m_fired = false;
};

// The tray's windows: which command opens each, and where it keeps its place.
struct TrayWindow {
  const char* name;
  int32_t command;
  const char* placeSection;  // empty: it keeps none
  // Tells whether a window is of this kind by its dynamic type. A null pointer gives false.
  std::function<bool(QWidget*)> is;
};

// One list serves both tests below and the count of shown windows, so a kind added here is covered
// by all of them. It is built at the first call and kept for the rest of the process.
const std::vector<TrayWindow>& TrayWindows() {
  static const std::vector<TrayWindow> windows = {
      {"sheet", CMonitorSinkWnd::kProperties, "Position",
       [](QWidget* w) { return dynamic_cast<CPropertiesDlg*>(w) != nullptr; }},
      {"status", CMonitorSinkWnd::kStatus, "Position2",
       [](QWidget* w) { return dynamic_cast<CStatusDlg*>(w) != nullptr; }},
      {"about", CMonitorSinkWnd::kAbout, "",
       [](QWidget* w) { return dynamic_cast<CAboutDlg*>(w) != nullptr; }},
  };
  return windows;
}

// The tray's windows of all kinds that are on screen now.
int ShownTrayWindows() {
  int shown = 0;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Qt also lists top-level widgets that are hidden, such as a closed dialog not yet deleted.
    // Those must not count as shown.
    if (!window->isVisible()) continue;
    for (const TrayWindow& kind : TrayWindows()) shown += kind.is(window) ? 1 : 0;
  }
  return shown;
}

// A tray command returns with its window open and holding the program; while it is open no
// ask of the tray opens another; it goes once closed.
TEST_F(PropertySheetTest, ATrayCommandReturnsWithItsWindowOpenAndASecondAskOpensNoOther) {
  auto server = MakeServer();
  Start(server->Port());
  SetWord(*server, 2);
  for (const TrayWindow& kind : TrayWindows()) {
    SCOPED_TRACE(kind.name);
    const ModalWatchdog watchdog;
    m_app->SinkWnd()->OnCommand(kind.command);
    EXPECT_FALSE(watchdog.Fired());
    // A QPointer turns null when the dialog is deleted, which is how the end of the loop can tell
    // a deleted window from a merely hidden one.
    QPointer<QDialog> open = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(kind.is(open));
    EXPECT_TRUE(open->isVisible());
    EXPECT_EQ(open->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(m_app->SinkWnd()->DialogOpen());
    EXPECT_EQ(m_app->SinkWnd()->OpenDialog(), open);

    // Asks for all three windows, the open one's own kind included, and then tries the double
    // click as well. The pause afterwards gives an opening that was merely queued time to show
    // itself.
    for (int32_t again : {CMonitorSinkWnd::kProperties, CMonitorSinkWnd::kStatus, CMonitorSinkWnd::kAbout})
      m_app->SinkWnd()->OnCommand(again);
    m_fakeTray->Click(ITrayIcon::Click::kDoubleLeft);
    PumpFor(100ms);
    EXPECT_EQ(ShownTrayWindows(), 1);
    EXPECT_EQ(QApplication::activeModalWidget(), open);

    open->reject();
    EXPECT_FALSE(m_app->SinkWnd()->DialogOpen());
    EXPECT_EQ(m_app->Observe().openSheet, nullptr);
    EXPECT_EQ(m_app->Observe().openStatus, nullptr);
    EXPECT_EQ(m_app->Observe().messageSinks, 0u);
    // Closing clears the registrations at once, but the dialog itself goes through a deferred
    // delete. Outside a main loop that event has to be sent explicitly, or the pointer would still
    // be set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(open, nullptr) << "deleted once closed";
    EXPECT_EQ(m_app->Tray().IconWindowCount(), 0u);
    EXPECT_EQ(ShownTrayWindows(), 0);
  }
}

// The program ends with a tray window open: a quit closes it as Cancel does, the end of the
// monitor deletes it; either way it keeps its place and leaves nothing behind.
TEST_F(PropertySheetTest, TheProgramEndsWithATrayWindowOpen) {
  // Six rounds, three kinds of window by two ways of ending. Each round ends its monitor for good,
  // so each begins with a new one.
  for (const bool quits : {true, false}) {
    for (const TrayWindow& kind : TrayWindows()) {
      SCOPED_TRACE(std::string(kind.name) + (quits ? " quit" : " dropped"));
      DropMonitor(m_app);
      SetUp();
      auto server = MakeServer();
      Start(server->Port());
      SetWord(*server, 2);
      // Removes the place kept by an earlier round. Only then does a value other than -7 at the
      // end prove that this round stored it.
      if (kind.placeSection[0] != '\0') CMonitorProfile::Delete(kind.placeSection, "Left");
      const ModalWatchdog watchdog;
      m_app->SinkWnd()->OnCommand(kind.command);
      ASSERT_FALSE(watchdog.Fired());
      QPointer<QDialog> open = m_app->SinkWnd()->OpenDialog();
      ASSERT_NE(open, nullptr);
      ASSERT_TRUE(kind.is(open));
      // Quit closes the window and drops its registrations right away. In the other rounds the
      // window is still open when ExitInstance runs, which then has to do both.
      if (quits) {
        m_app->Quit();
        EXPECT_FALSE(open->isVisible());
        EXPECT_FALSE(m_app->SinkWnd()->DialogOpen());
        EXPECT_EQ(m_app->Observe().messageSinks, 0u);
        // The quit stays on the thread until a loop ends.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
      }
      m_app->ExitInstance();
      EXPECT_EQ(open, nullptr) << "gone with the monitor";
      EXPECT_EQ(m_app->Observe().openSheet, nullptr);
      EXPECT_EQ(m_app->Observe().openStatus, nullptr);
      EXPECT_EQ(m_app->Observe().messageSinks, 0u);
      if (kind.placeSection[0] != '\0') {
        EXPECT_NE(CMonitorProfile::GetInt(kind.placeSection, "Left", -7), -7);
      }
      DropMonitor(m_app);
      EXPECT_EQ(ShownTrayWindows(), 0);
      SetUp();
    }
  }
}

TEST_F(PropertySheetTest, AQuitDuringABoxLeavesNothingRegistered) {
  auto server = MakeServer();
  Start(server->Port());
  SetWord(*server, 2);
  // Makes Help show its debug box, which is the moment at which the quit is made to arrive.
  CMonitorProfile::WriteInt("Setup", "DebugHelp", 1);
  BoxRecorder boxes;
  // The quit comes while the box is open.
  boxes.whileOpen = [&] { m_app->Quit(); };
  QPointer<CPropertiesDlg> opened;
  ModalScript script({[&](QWidget& window) {
    opened = dynamic_cast<CPropertiesDlg*>(&window);
    EXPECT_NE(opened, nullptr);
    // The quit comes inside this click, with the sheet's own Help handler still on the stack. The
    // pointer is kept outside the script so that the sheet's deletion can be checked later.
    if (opened) Click(opened, CPropertiesDlg::kHelpId);
    return true;
  }});
  m_app->OpenPropertySheet();
  ASSERT_TRUE(PumpUntil([&] { return script.Done() == 1u && m_app->Observe().openSheet == nullptr; }, 20s));
  EXPECT_EQ(script.Done(), 1u);
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(m_app->Observe().quitRequested);
  EXPECT_EQ(m_app->Observe().openSheet, nullptr);
  EXPECT_EQ(m_app->Observe().messageSinks, 0u);
  EXPECT_FALSE(m_app->SinkWnd()->DialogOpen());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(opened, nullptr) << "the sheet is gone";
  EXPECT_EQ(m_app->Tray().IconWindowCount(), 0u);
  // The quit stays on the thread until a main loop ends: later tests of this process need
  // their loops.
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

TEST_F(PropertySheetTest, TheEngineGoesWhileTheSheetIsOpen) {
  auto server = std::make_unique<FakeMonitorServer>(testsupport::FreeLoopbackPort());
  // Kept apart from the server, which is destroyed in mid-test and made again on the same number.
  const unsigned port = server->Port();
  Start(port);
  SetWord(*server, 17);
  bool done = false;
  ModalScript script({[&](QWidget& window) {
    auto* sheet = dynamic_cast<CPropertiesDlg*>(&window);
    EXPECT_NE(sheet, nullptr);
    if (!sheet) return false;
    // Shows every page once so that all of them are built before the engine goes. A page that was
    // never shown would have no controls to be tried by the loss.
    for (int i = 0; i < sheet->PageCount(); ++i) sheet->Tabs()->setCurrentIndex(i);
    sheet->Tabs()->setCurrentIndex(0);
    auto* connection = dynamic_cast<CConnection*>(sheet->Page(0));
    // The page's tick is called by hand from here on, so each refresh falls at a known point
    // between the changes of the link.
    connection->StopTimer();
    connection->OnTimer();
    // The engine goes; the tick replaces the link, more than once.
    server.reset();
    EXPECT_TRUE(PumpUntil([&] { return m_app->Status() == link_status::kUnavailable; }));
    // Each round lets the monitor act on the dead link and then has the page draw from whatever
    // link is there now. A page holding on to the old link would be caught here.
    for (int tick = 0; tick < 5; ++tick) {
      m_app->SinkWnd()->OnTimer();
      PumpFor(20ms);
      connection->OnTimer();
    }
    EXPECT_EQ(sheet->PageCount(), 6) << "the pages stay";
    EXPECT_EQ(connection->Panel()->ShownPicture(), CStatusPanel::kUnavailablePicture);
    Click(connection, CStatusPanel::kConnect);
    Click(sheet, CPropertiesDlg::kApplyId);
    // It comes back on the same port: the pages hear it.
    server = std::make_unique<FakeMonitorServer>(port);
    EXPECT_TRUE(server->IsListening());
    // The condition drives the monitor's tick itself, because the tick is what makes a new link.
    // Waiting without it would depend on the real timer.
    EXPECT_TRUE(PumpUntil([&] {
      m_app->SinkWnd()->OnTimer();
      return m_app->EngineLink() && m_app->EngineLink()->IsConnected();
    }));
    // The new connection needs a status word before the page can leave the unavailable picture.
    // The 2 at the end is the status waited for next.
    server->Push("2001 1 + 2");
    EXPECT_TRUE(PumpUntil([&] { return m_app->Status() == 2; }));
    connection->OnTimer();
    EXPECT_EQ(connection->Panel()->ShownPicture(), CStatusPanel::kOfflinePicture);
    Click(sheet, CPropertiesDlg::kOkId);
    done = true;
    return true;
  }});
  m_app->OpenPropertySheet();
  ASSERT_TRUE(PumpUntil([&] { return done && m_app->Observe().openSheet == nullptr; }, 30s));
  EXPECT_TRUE(done);
  EXPECT_EQ(m_app->Observe().openSheet, nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(PropertySheetTest, EveryPageIsRendered) {
  auto server = MakeServer();
  server->connectionName = "Office";
  Start(server->Port());
  SetWord(*server, 17);
  auto sheet = ShowSheet();
  ASSERT_EQ(sheet->PageCount(), 6);
  // In the order of a local engine's pages. The assertion of six pages above keeps the index
  // inside this list.
  const char* names[] = {"connection", "general", "test", "server", "ipranges", "dial"};
  for (int i = 0; i < sheet->PageCount(); ++i) {
    sheet->Tabs()->setCurrentIndex(i);
    EXPECT_TRUE(sheet->Page(i)->IsInitialized());
    // A tick by hand fills the Connection page from the current state before its picture is taken,
    // instead of leaving that to the timer.
    if (auto* connection = dynamic_cast<CConnection*>(sheet->Page(i))) connection->OnTimer();
    Render(*sheet, std::string("monitor-sheet-") + names[i]);
  }
  sheet->reject();
}

}  // namespace
