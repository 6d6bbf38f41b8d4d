// The status panel in the status dialog and on the sheet's Connection page, fed by a fake
// engine on loopback; the panel's tick is stepped by hand.
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

#include "LNM/monitor/app/MonitorHelp.h"
#include "LNM/monitor/sheet/ConnectionPage.h"
#include "LNM/monitor/sheet/PropertiesDlg.h"
#include "LNM/monitor/status/StatusDlg.h"
#include "LNM/monitor/status/StatusPanel.h"
#include "LNM/shared/DialerState.h"
#include "common/client/NumberFormat.h"
#include "common/desktop/DibStatic.h"
#include "tests/LNM/monitor/SheetTestSupport.h"

namespace {

using namespace sheet_test;

// One of the two windows that show the panel, shown as a window of its own.
struct PanelWindow {
  std::string name;
  // Owns the dialog or sheet. The panel, the root and the tick function point into it, so they are
  // good just as long as this window lives.
  std::unique_ptr<QDialog> window;
  CStatusPanel* panel = nullptr;
  // Runs the window's timer handler once. The real timer is stopped, so a test decides exactly how
  // many ticks have passed.
  std::function<void()> tick;
  QWidget* root = nullptr;  // where its controls are found

  template <class T = QWidget>
  T* Control(int id) const {
    // Controls carry their numeric id as object name, written in decimal. An id that is not there,
    // or has another type, gives null.
    return root->findChild<T*>(QString::number(id));
  }
  // A missing label gives a text that no expectation uses, so the test fails with a readable
  // message instead of reading through null.
  QString Text(int id) const {
    auto* label = Control<QLabel>(id);
    return label ? label->text() : QStringLiteral("<none>");
  }
};

PanelWindow MakeStatusDialog(CLnmMonitorApp& app) {
  PanelWindow made;
  made.name = "status dialog";
  auto dialog = std::make_unique<CStatusDlg>(app);
  dialog->show();
  // Stopped after the window is shown, so that a timer started while opening is stopped as well.
  dialog->StopTimer();
  made.panel = &dialog->Panel();
  CStatusDlg* raw = dialog.get();
  made.tick = [raw] { raw->OnTimer(); };
  made.root = raw;
  // Moving the unique_ptr does not move the dialog itself, so the raw pointers taken above stay
  // valid.
  made.window = std::move(dialog);
  return made;
}

// Opens the whole property sheet on its first tab. The sheet is the window to show, move and
// close, while controls are looked up in the page alone.
PanelWindow MakeConnectionPage(CLnmMonitorApp& app) {
  PanelWindow made;
  made.name = "connection page";
  auto sheet = std::make_unique<CPropertiesDlg>(app);
  sheet->Tabs()->setCurrentIndex(0);
  sheet->show();
  auto* page = dynamic_cast<CConnection*>(sheet->Page(0));
  page->StopTimer();
  made.panel = page->Panel();
  made.tick = [page] { page->OnTimer(); };
  made.root = page;
  made.window = std::move(sheet);
  return made;
}

// Adds a way to know that a pushed record has been shown. The messages travel over a socket, so a
// test must not read the labels straight after a push.
class StatusPanelTest : public MonitorFixture {
 protected:
  // Pushes the record and waits until the panel shows it (its byte count is the marker).
  void PushFigures(FakeMonitorServer& server, const PanelWindow& window, CDunPerf perf) {
    // Overwrites whatever count the caller put in the record. The number grows with every push, so
    // the text of an earlier record cannot end the wait too soon.
    perf.m_bytesReceived = ++m_marker;
    server.PushObject(perf, 2005);
    const QString expected = QString::fromStdString(FormatGroupedCount(m_marker));
    ASSERT_TRUE(PumpUntil([&] { return window.Text(CStatusPanel::kBytesReceived) == expected; }));
  }
  // Raised before use, so the first record shows 1. It keeps counting when a test calls SetUp
  // again, because the fixture object stays the same.
  uint32_t m_marker = 0;
};

TEST_F(StatusPanelTest, FiguresAreFormattedAsTheUsersLocaleWritesThem) {
  auto server = MakeServer();
  Start(server->Port());
  SetWord(*server, 17);
  PanelWindow window = MakeStatusDialog(*m_app);
  // No record has come yet, so being online alone is not enough to fill the figures.
  for (int id : {CStatusPanel::kBytesReceived, CStatusPanel::kBytesSent, CStatusPanel::kSpeed,
                 CStatusPanel::kDuration}) {
    EXPECT_EQ(window.Text(id), QStringLiteral("N/A")) << id;
  }
  struct Speed {
    uint32_t bits;
    const char* shown;
  };
  // The unit follows the raw value before rounding: 999999 is still below a million, so it rounds
  // to "1,000.0 Kbps" and does not become "1.0 Mbps". The last but one rounds up, from 4,294.967
  // to 4,295.0.
  const Speed speeds[] = {{0, "N/A"},
                          {9999, "9,999 bps"},
                          {10000, "10.0 Kbps"},
                          {999999, "1,000.0 Kbps"},
                          {1000000, "1.0 Mbps"},
                          {4294967294u, "4,295.0 Mbps"},
                          // The interface tables' top value: an interface at least this fast.
                          {4294967295u, "4,294.9 Mbps or more"}};
  for (const Speed& speed : speeds) {
    SCOPED_TRACE(speed.bits);
    CDunPerf perf;
    perf.m_speed = speed.bits;
    PushFigures(*server, window, perf);
    EXPECT_EQ(window.Text(CStatusPanel::kSpeed).toStdString(), speed.shown);
  }
  struct Span {
    int64_t seconds;
    const char* shown;
  };
  // The engine's clock on both sides; hours are not cut to two digits.
  const Span spans[] = {{100000, "27:46:40"}, {0, "00:00:00"},       {59, "00:00:59"},
                        {3599, "00:59:59"},   {360000, "100:00:00"}, {-30, "00:00:00"}};
  for (const Span& span : spans) {
    SCOPED_TRACE(span.seconds);
    CDunPerf perf;
    // The duration is the difference of the two times: 100000 seconds are 27 hours (97200), 46
    // minutes (2760) and 40 seconds. A time stamp before the connect time counts as zero.
    perf.m_connectTime = 1000000;
    perf.m_timeStamp = 1000000 + span.seconds;
    PushFigures(*server, window, perf);
    EXPECT_EQ(window.Text(CStatusPanel::kDuration).toStdString(), span.shown);
  }
  CDunPerf perf;
  // Above 2,147,483,647, so a signed 32-bit step anywhere on the way would show a negative number.
  perf.m_bytesSent = 4000000000u;
  PushFigures(*server, window, perf);
  EXPECT_EQ(window.Text(CStatusPanel::kBytesSent), QStringLiteral("4,000,000,000"));
  // A record that cannot be read changes nothing.
  server->Push("2005 7 + CDunPerf ");
  server->Push("2004 7 + CDunPerf ");
  // Nothing is meant to change, so there is no text to wait for and a fixed time has to do.
  PumpFor(100ms);
  EXPECT_EQ(window.Text(CStatusPanel::kBytesSent), QStringLiteral("4,000,000,000"));
}

TEST_F(StatusPanelTest, FiguresGoBackToNotAvailableOnTheFirstTickOffline) {
  for (auto make : {MakeStatusDialog, MakeConnectionPage}) {
    // SetUp has already run once for this test. The old app is dropped first, so that each window
    // is tested with a new app and a new engine.
    m_app.reset();
    SetUp();
    auto server = MakeServer();
    server->connectionName = "Office";
    Start(server->Port());
    SetWord(*server, 17);
    PanelWindow window = make(*m_app);
    SCOPED_TRACE(window.name);
    window.tick();
    CDunPerf perf;
    perf.m_speed = 28800;
    // The received count is left out because PushFigures puts its marker there.
    perf.m_bytesSent = 512;
    perf.m_timeStamp = perf.m_connectTime + 75;
    PushFigures(*server, window, perf);
    EXPECT_EQ(window.Text(CStatusPanel::kSpeed), QStringLiteral("28.8 Kbps"));
    EXPECT_FALSE(window.panel->FiguresReset());
    window.tick();
    EXPECT_EQ(window.Text(CStatusPanel::kSpeed), QStringLiteral("28.8 Kbps")) << "kept while online";
    server->Push("2001 1 + 2");
    // Waits for the app, not for the panel: the word arrives first and the figures change at the
    // next tick, which is what the two checks around the tick tell apart.
    ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 2; }));
    EXPECT_EQ(window.Text(CStatusPanel::kSpeed), QStringLiteral("28.8 Kbps")) << "until the tick";
    window.tick();
    for (int id : {CStatusPanel::kBytesReceived, CStatusPanel::kBytesSent, CStatusPanel::kSpeed,
                   CStatusPanel::kDuration}) {
      EXPECT_EQ(window.Text(id), QStringLiteral("N/A")) << id;
    }
    EXPECT_EQ(window.Text(CStatusPanel::kSecondLine), QString());
    // The flag tells that the figures have been put back; it was false while the record was on
    // show.
    EXPECT_TRUE(window.panel->FiguresReset());
    EXPECT_EQ(window.Text(CStatusPanel::kStatusText),
              QStringLiteral("LNM Server is available, but not connected to the Internet"));
    // The window is closed while the app is still running, and it is destroyed at the end of the
    // round, before the next round resets the app.
    window.window->reject();
    m_app->ExitInstance();
  }
}

TEST_F(StatusPanelTest, DialingRunsTheTwentyFramesWithTheDialersLastText) {
  auto server = MakeServer();
  Start(server->Port());
  SetWord(*server, 8);
  PanelWindow dialog = MakeStatusDialog(*m_app);
  PanelWindow page = MakeConnectionPage(*m_app);
  // Before the dialer says anything: "Connecting".
  dialog.tick();
  EXPECT_EQ(dialog.Text(CStatusPanel::kStatusText), QStringLiteral("Connecting"));
  EXPECT_EQ(dialog.panel->ShownPicture(), 101);
  CDialerState state(3, 0, "Dialing Office...", "", "Office");
  server->PushObject(state, 2004);
  // No tick runs between the push and this wait, so the dialer's text is shown as soon as its
  // message is handled.
  ASSERT_TRUE(
      PumpUntil([&] { return page.Text(CStatusPanel::kStatusText) == QStringLiteral("Dialing Office..."); }));
  EXPECT_EQ(page.Text(CStatusPanel::kSecondLine), QStringLiteral("Connecting to Office"));
  EXPECT_EQ(m_app->GetConnectionName(), "Office") << "the dialer names the connection";
  // The dialog says it in its caption instead.
  EXPECT_EQ(dialog.window->windowTitle(), QStringLiteral("Connecting to Office"));
  EXPECT_EQ(dialog.Text(CStatusPanel::kSecondLine), QString());
  // Collects the picture after each of twenty ticks, and checks on the way that the animation
  // leaves the dialer's text alone.
  std::vector<int> frames;
  for (int tick = 0; tick < 20; ++tick) {
    page.tick();
    frames.push_back(page.panel->ShownPicture());
    EXPECT_EQ(page.Text(CStatusPanel::kStatusText), QStringLiteral("Dialing Office...")) << tick;
    // The label carries the id of its icon as a property, so the picture really on show is
    // compared with the one the panel reports.
    EXPECT_EQ(page.Control<QLabel>(CStatusPanel::kPicture)->property("tzIconId").toInt(), frames.back());
  }
  // Three frames up to 103, seven from 111 to 117, six back down to 111, then 103 to 100: twenty
  // in all. The cycle ends on 100, and the next tick gives 101 again.
  EXPECT_EQ(frames, (std::vector<int>{101, 102, 103, 111, 112, 113, 114, 115, 116, 117,
                                      116, 115, 114, 113, 112, 111, 103, 102, 101, 100}));
  // The cycle goes round; the dialog's own cycle went on from its first frame.
  page.tick();
  EXPECT_EQ(page.panel->ShownPicture(), 101);
  // This is the dialog's second tick, hence 102, although the page has had twenty-one. The panels
  // count their frames separately.
  dialog.tick();
  EXPECT_EQ(dialog.panel->ShownPicture(), 102);
  EXPECT_EQ(dialog.Text(CStatusPanel::kStatusText), QStringLiteral("Dialing Office..."));
  // A dialer error shows as the second line.
  server->PushObject(CDialerState(0, 678, "Disconnected", "The remote computer did not respond.", "Office"),
                     2004);
  ASSERT_TRUE(PumpUntil([&] {
    return page.Text(CStatusPanel::kSecondLine) == QStringLiteral("The remote computer did not respond.");
  }));
  Render(*dialog.window, "monitor-status-dialing-frame");
  dialog.window->reject();
  page.window->reject();
}

TEST_F(StatusPanelTest, ButtonsCaptionAndPictureFollowTheStatusWord) {
  // One row gives the status word, the engine's right to disconnect, and what both windows must
  // then show. Whether Connect is enabled counts just where it is shown, and the caption is
  // compared for the dialog alone.
  struct Case {
    int word;
    int disconnectRight;
    bool connectShown;
    bool connectEnabled;
    bool disconnectShown;
    int picture;
    const char* caption;
  };
  // Disconnect needs the right and a word of 17 or 8; with word 1 it stays hidden even with the
  // right. Connect is shown for 2 and 4, but with 4 it cannot be pressed.
  const Case cases[] = {
      {17, 1, false, false, true, 108, "Connected to Office"},
      {17, 0, false, false, false, 108, "Connected to Office"},
      {1, 1, false, false, false, 108, "Connected to Office"},
      {2, 1, true, true, false, 109, "Not Connected to the Internet"},
      {4, 1, true, false, false, 110, "Linkwatch Status"},
      {8, 1, false, false, true, 101, "Connecting to Office"},
  };
  for (const Case& c : cases) {
    for (auto make : {MakeStatusDialog, MakeConnectionPage}) {
      m_app.reset();
      SetUp();
      auto server = MakeServer();
      server->connectionName = "Office";
      // The right travels in the engine's greeting, so it is set before the app starts and
      // connects.
      server->greeting[5] = c.disconnectRight;
      Start(server->Port());
      SetWord(*server, c.word);
      PanelWindow window = make(*m_app);
      SCOPED_TRACE(window.name + " " + std::to_string(c.word) + " right " +
                   std::to_string(c.disconnectRight));
      // Exactly one tick: the row for dialing expects 101, the first frame, and a second tick
      // would already show 102.
      window.tick();
      auto* connect = window.Control(CStatusPanel::kConnect);
      auto* disconnect = window.Control(CStatusPanel::kDisconnect);
      ASSERT_TRUE(connect && disconnect);
      EXPECT_EQ(!connect->isHidden(), c.connectShown);
      if (c.connectShown) {
        EXPECT_EQ(connect->isEnabled(), c.connectEnabled);
      }
      EXPECT_EQ(!disconnect->isHidden(), c.disconnectShown);
      if (c.disconnectShown) {
        EXPECT_TRUE(disconnect->isEnabled());
      }
      EXPECT_EQ(window.panel->ShownPicture(), c.picture);
      // Null for the connection page, whose window is the sheet. The branches below use this to
      // tell the two windows apart.
      auto* dialog = dynamic_cast<CStatusDlg*>(window.window.get());
      if (dialog) {
        EXPECT_EQ(dialog->windowTitle().toStdString(), c.caption);
        // Word 17 occurs twice and the file name holds just the word, so the row without the right
        // is left out and does not overwrite the other's picture.
        if (c.disconnectRight == 1 && c.word != 1) {
          Render(*dialog, "monitor-status-" + std::to_string(c.word));
        }
      } else if ((c.word & 1) != 0) {
        EXPECT_EQ(window.Text(CStatusPanel::kSecondLine), QStringLiteral("Connected to Office"));
      }
      // Not a satellite link: no logo.
      EXPECT_TRUE(window.Control(CStatusPanel::kDirecPcLogo)->isHidden());
      EXPECT_TRUE(window.Control(CStatusPanel::kDirecPcText)->isHidden());
      // The buttons reach the engine.
      if (c.connectShown && c.connectEnabled) {
        Click(window.root, CStatusPanel::kConnect);
        // The server is new in each round, so a count of one means that this click sent exactly
        // one message.
        EXPECT_TRUE(PumpUntil([&] { return server->CountOf("1002") == 1; }));
      }
      if (c.disconnectShown) {
        Click(window.root, CStatusPanel::kDisconnect);
        EXPECT_TRUE(PumpUntil([&] { return server->CountOf("1003") == 1; }));
      }
      window.window->reject();
      m_app->ExitInstance();
    }
  }
}

// Words that keep the picture still change the panel: a dial that ends offline no longer
// names its entry, and a link that turns into a LAN route loses its Disconnect.
TEST_F(StatusPanelTest, TheSecondLineAndTheButtonsFollowTheWordWhenThePictureStays) {
  auto server = MakeServer();
  server->connectionName = "Office";
  Start(server->Port());
  SetWord(*server, 8);
  PanelWindow page = MakeConnectionPage(*m_app);
  // Ticked while dialing, so that the panel has drawn this state before the word changes.
  page.tick();
  server->PushObject(CDialerState(3, 0, "Dialing Office...", "", "Office"), 2004);
  ASSERT_TRUE(PumpUntil(
      [&] { return page.Text(CStatusPanel::kSecondLine) == QStringLiteral("Connecting to Office"); }));
  // The user cancelled: the engine is offline without a report of the dialer.
  server->Push("2001 1 + 2");
  ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 2; }));
  page.tick();
  // The name came from the dialer's report and no later report clears it, so the panel has to drop
  // it because of the word.
  EXPECT_EQ(page.Text(CStatusPanel::kSecondLine), QString());
  // A second tick with the same word must not bring the old text back.
  page.tick();
  EXPECT_EQ(page.Text(CStatusPanel::kSecondLine), QString());
  page.window->reject();

  PanelWindow dialog = MakeStatusDialog(*m_app);
  server->Push("2001 1 + 17");
  ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 17; }));
  dialog.tick();
  ASSERT_FALSE(dialog.Control(CStatusPanel::kDisconnect)->isHidden());
  // From 17 to 1 the picture stays the same. A panel that redrew just when the picture changed
  // would leave Disconnect on show.
  server->Push("2001 1 + 1");
  ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 1; }));
  dialog.tick();
  EXPECT_EQ(dialog.panel->ShownPicture(), CStatusPanel::kOnlinePicture);
  EXPECT_TRUE(dialog.Control(CStatusPanel::kDisconnect)->isHidden());
  EXPECT_TRUE(dialog.Control(CStatusPanel::kConnect)->isHidden());
  // And back: the engine dialed again.
  server->Push("2001 1 + 17");
  // Waits for the app to have the new word, because the tick that follows reads the panel's state
  // from it.
  ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 17; }));
  dialog.tick();
  EXPECT_FALSE(dialog.Control(CStatusPanel::kDisconnect)->isHidden());
  dialog.window->reject();
}

// The status dialog's size follows no text: the states, their texts and the figures all
// fit the size it opened with.
TEST_F(StatusPanelTest, TheStatusDialogKeepsOneSizeThroughEveryState) {
  auto server = MakeServer();
  server->connectionName = "Office";
  Start(server->Port());
  SetWord(*server, 2);
  PanelWindow dialog = MakeStatusDialog(*m_app);
  dialog.tick();
  // Qt posts layout requests and handles them later. Delivering them here makes sure the size is
  // read after the layout has settled.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QSize first = dialog.window->size();
  // Runs a tick and settles the layout before comparing, so a text that made the dialog grow would
  // show up at the step that caused it.
  auto expectSame = [&](const std::string& step) {
    dialog.tick();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(dialog.window->size(), first) << step;
  };
  // Goes through dialing, online, LAN route, word 4 and offline without reopening the dialog, so a
  // size gained in one state would carry over into the next.
  for (int word : {8, 17, 1, 4, 2}) {
    server->Push("2001 1 + " + std::to_string(word));
    ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == word; }));
    expectSame("word " + std::to_string(word));
    if (word == 8) {
      server->PushObject(CDialerState(5, 0, "Verifying user name and password", "", "Office"), 2004);
      // Waits on the text the panel has stored rather than on a label.
      ASSERT_TRUE(
          PumpUntil([&] { return dialog.panel->LastDialerText() == "Verifying user name and password"; }));
      expectSame("dialer text");
    }
    if (word == 17) {
      CDunPerf perf;
      // Picks long texts on purpose: "4,294.9 Mbps or more" for the speed, ten digits for the
      // bytes and "100:00:00" for the duration.
      perf.m_speed = 4294967295u;
      perf.m_bytesSent = 4000000000u;
      perf.m_timeStamp = perf.m_connectTime + 360000;
      PushFigures(*server, dialog, perf);
      expectSame("figures");
    }
    if (word == 2) {
      // The error arrives after the word for offline, so it is shown in a state whose second line
      // is otherwise empty.
      server->PushObject(
          CDialerState(0, 678, "Disconnected", "The remote computer did not respond.", "Office"), 2004);
      ASSERT_TRUE(PumpUntil([&] {
        return dialog.Text(CStatusPanel::kSecondLine) ==
               QStringLiteral("The remote computer did not respond.");
      }));
      expectSame("error text");
    }
  }
  Render(*dialog.window, "monitor-status-held-size");
  dialog.window->reject();
}

TEST_F(StatusPanelTest, TheSatelliteLogoShowsOnASatelliteLink) {
  auto server = MakeServer();
  // Like the right to disconnect, this is part of the greeting and has to be set before the app
  // starts.
  server->greeting[7] = 1;
  Start(server->Port());
  SetWord(*server, 17);
  PanelWindow window = MakeStatusDialog(*m_app);
  // No tick has been run by hand: the logo is there when the dialog opens.
  EXPECT_FALSE(window.Control(CStatusPanel::kDirecPcLogo)->isHidden());
  EXPECT_EQ(window.Text(CStatusPanel::kDirecPcText), QStringLiteral("Connection by DirecPC"));
  window.window->reject();
}

TEST_F(StatusPanelTest, WithoutAdsTheDialogEndsAtTheSeparatorAndThePageHidesThePublisher) {
  auto server = MakeServer();
  Start(server->Port());
  SetWord(*server, 2);
  for (int ads : {1, 0}) {
    SCOPED_TRACE(ads);
    // Written before the windows are made, so both open with the setting of this round.
    CMonitorProfile::WriteInt("Setup", "ShowAds", ads);
    PanelWindow dialog = MakeStatusDialog(*m_app);
    auto* separator = dialog.Control<QFrame>(CStatusDlg::kSeparatorId);
    ASSERT_NE(separator, nullptr);
    auto* picture = dialog.Control<CDibStatic>(CStatusPanel::kPublisherPicture);
    ASSERT_NE(picture, nullptr);
    // The bitmap is loaded with ads off too; just its display depends on the setting.
    EXPECT_TRUE(picture->Dib().IsLoaded()) << "bitmap 135";
    // QRect::bottom() is the last row inside the rectangle, so one more gives the first row below
    // it: a top of 100 and a height of 2 give a bottom of 101 and an end of 102.
    const int end = separator->geometry().bottom() + 1;
    if (ads == 1) {
      EXPECT_TRUE(picture->isVisible());
      EXPECT_GT(dialog.window->height(), end + picture->height());
    } else {
      EXPECT_FALSE(picture->isVisible());
      // Without ads the dialog is cut off exactly below the separator, with no gap left where the
      // picture would be.
      EXPECT_EQ(dialog.window->height(), end);
    }
    Render(*dialog.window, std::string("monitor-status-ads-") + std::to_string(ads));
    PanelWindow page = MakeConnectionPage(*m_app);
    for (int id :
         {CStatusPanel::kPublisherPicture, CStatusPanel::kPublisherCaption, CStatusPanel::kPublisherText}) {
      EXPECT_EQ(page.Control(id)->isHidden(), ads == 0) << id;
    }
    dialog.window->reject();
    page.window->reject();
  }
}

TEST_F(StatusPanelTest, ThePublisherPictureOpensItsPageUnderTheHandCursor) {
  auto server = MakeServer();
  Start(server->Port());
  SetWord(*server, 2);
  std::vector<std::string> opened;
  // The opener is shared by all panels. The recorder takes the place of a real browser, so the
  // test sees the addresses and opens nothing.
  CStatusPanel::SetUrlOpener([&](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
  for (auto make : {MakeStatusDialog, MakeConnectionPage}) {
    PanelWindow window = make(*m_app);
    SCOPED_TRACE(window.name);
    QWidget* picture = window.Control(CStatusPanel::kPublisherPicture);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->cursor().shape(), Qt::PointingHandCursor);
    // sendEvent delivers at once, so the panel's state can be checked in the next line without
    // pumping.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(picture, &enter);
    EXPECT_TRUE(window.panel->OverPublisher());
    // A right press must open nothing. The final list holds two addresses for two windows, so an
    // extra one from here would show.
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(picture, &right);
    QMouseEvent left(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(picture, &left);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(picture, &leave);
    EXPECT_FALSE(window.panel->OverPublisher());
    window.window->reject();
  }
  // The lambda refers to a local vector, so it has to be removed before the test returns.
  CStatusPanel::SetUrlOpener(nullptr);
  EXPECT_EQ(opened,
            (std::vector<std::string>{CStatusPanel::kPublisherAddress, CStatusPanel::kPublisherAddress}));
}

TEST_F(StatusPanelTest, TheDialogKeepsItsPlaceAndOffersTheSheetOnlyWhereAllowed) {
  struct Case {
    const char* name;
    const char* address;
    int advanced;
    bool offered;
  };
  const Case cases[] = {{"local", "127.0.0.1", 0, true},
                        {"remote without the right", "127.0.0.2", 0, false},
                        {"remote with the right", "127.0.0.2", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_app.reset();
    SetUp();
    auto server = MakeServer(c.address);
    // This place in the greeting carries the right to the advanced settings, and it is varied per
    // case.
    server->greeting[4] = c.advanced;
    Start(server->Port(), c.address);
    SetWord(*server, 2);
    PanelWindow window = MakeStatusDialog(*m_app);
    EXPECT_EQ(!window.Control(CStatusDlg::kAdvancedId)->isHidden(), c.offered);
    window.window->reject();
    m_app->ExitInstance();
  }
  {
    // The inner block destroys the first dialog, so the second one can know the place from the
    // profile alone.
    PanelWindow window = MakeStatusDialog(*m_app);
    window.window->move(210, 160);
    window.window->accept();
  }
  EXPECT_EQ(CMonitorProfile::GetInt("Position2", "Left", -1), 210);
  EXPECT_EQ(CMonitorProfile::GetInt("Position2", "Top", -1), 160);
  PanelWindow window = MakeStatusDialog(*m_app);
  EXPECT_EQ(window.window->pos(), QPoint(210, 160));
  window.window->reject();
}

TEST_F(StatusPanelTest, HelpGoesToTheViewerAndF1ShowsTheDebugBoxFirst) {
  auto server = MakeServer();
  Start(server->Port());
  SetWord(*server, 2);
  // With this setting F1 first shows a box with the help id. The Help button is expected to skip
  // that box.
  CMonitorProfile::WriteInt("Setup", "DebugHelp", 1);
  std::vector<int> viewed;
  // Records the ids instead of opening a help file; it refers to a local vector and is therefore
  // removed further down.
  monitor_help::SetViewer([&](const std::string&, int id) { viewed.push_back(id); });
  BoxRecorder boxes;
  PanelWindow window = MakeStatusDialog(*m_app);
  Click(window.root, CStatusDlg::kHelpId);
  EXPECT_TRUE(boxes.boxes.empty());
  QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  QCoreApplication::sendEvent(window.window.get(), &f1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].text.find("Help message ID:\t1050"), std::string::npos);
  monitor_help::SetViewer(nullptr);
  // One id from the button and one from F1: the debug box comes in addition to the help, not in
  // place of it.
  EXPECT_EQ(viewed, (std::vector<int>{1050, 1050}));
  // Without a viewer (the suite ships no help file) the button says so.
  Click(window.root, CStatusDlg::kHelpId);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].text, "No help is installed.");
  EXPECT_EQ(boxes.boxes[1].type & 0xF0, static_cast<unsigned>(tz::kMbIconInformation));
  // While it is open it is the main window and hears the engine; then nothing is left.
  EXPECT_EQ(m_app->Observe().openStatus, window.window.get());
  EXPECT_EQ(m_app->Observe().mainWindow, window.window.get());
  EXPECT_EQ(m_app->Observe().messageSinks, 1u);
  window.window->reject();
  EXPECT_EQ(m_app->Observe().openStatus, nullptr);
  EXPECT_EQ(m_app->Observe().messageSinks, 0u);
}

// Both windows reopen where they closed, however often, on the screen, and take a place that
// an older version kept as the frame's corner.
TEST_F(StatusPanelTest, BothWindowsReopenWhereTheyClosedAndOnTheScreen) {
  // Dialog and sheet keep their places in different profile sections, so the same steps can run
  // for both without mixing.
  auto server = MakeServer();
  Start(server->Port());
  SetWord(*server, 2);
  struct Window {
    const char* section;
    std::function<PanelWindow()> open;
  };
  const Window windows[] = {{"Position2", [&] { return MakeStatusDialog(*m_app); }},
                            {"Position", [&] { return MakeConnectionPage(*m_app); }}};
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  for (const Window& w : windows) {
    SCOPED_TRACE(w.section);
    QRect first;
    {
      PanelWindow window = w.open();
      // move() places the frame's corner, while geometry() describes the area inside the frame.
      // The two tops differ by the height of the title bar.
      window.window->move(200, 170);
      first = window.window->geometry();
      window.window->reject();
    }
    // Makes sure there is a frame at all. Without one both tops would be 170, and the loop below
    // could not notice a mix-up of the two.
    ASSERT_NE(first.top(), CMonitorProfile::GetInt(w.section, "Top", -1))
        << "the frame around the window is kept, not the window";
    // An error of one title bar per opening would add up, so the place is compared after each of
    // eleven rounds and not just once.
    for (int opening = 0; opening < 11; ++opening) {
      PanelWindow window = w.open();
      EXPECT_EQ(window.window->geometry(), first) << "opening " << opening;
      EXPECT_EQ(window.window->frameGeometry().topLeft(), QPoint(200, 170));
      // These rounds close with accept and the first one with reject; the place must be kept
      // either way.
      window.window->accept();
    }
    EXPECT_EQ(CMonitorProfile::GetInt(w.section, "Left", -1), 200) << "the frame's rectangle as before";
    EXPECT_EQ(CMonitorProfile::GetInt(w.section, "Top", -1), 170);

    // Closed with its title bar above the screen or right of it: it comes back in sight whole.
    for (const QPoint& corner : {QPoint(300, -120), QPoint(screen.right() - 10, 100)}) {
      {
        PanelWindow window = w.open();
        window.window->move(corner);
        // The inner block ends here, so the place off the screen is saved before the next window
        // opens and has to correct it.
        window.window->reject();
      }
      PanelWindow window = w.open();
      // contains() with a rectangle asks for all of it, so a window that sticks out on one side
      // fails.
      EXPECT_TRUE(screen.contains(window.window->frameGeometry()))
          << window.window->frameGeometry().x() << "," << window.window->frameGeometry().y() << " "
          << window.window->frameGeometry().width() << "x" << window.window->frameGeometry().height()
          << " client " << window.window->geometry().x() << "," << window.window->geometry().y() << " screen "
          << screen.width() << "x" << screen.height();
      window.window->reject();
    }

    // Kept by a version that wrote only the frame's rectangle: its corner is used, and a corner
    // off the screen is not.
    ASSERT_TRUE(CMonitorProfile::Delete(w.section, "Geometry"));
    // With the geometry gone, these two values are all that is left to place the window. They
    // differ from 200 and 170, so a leftover of the earlier place would show.
    CMonitorProfile::WriteInt(w.section, "Left", 140);
    CMonitorProfile::WriteInt(w.section, "Top", 90);
    {
      PanelWindow window = w.open();
      EXPECT_EQ(window.window->frameGeometry().topLeft(), QPoint(140, 90));
      window.window->reject();
    }
    // Closing the window just above has written the geometry again, so it must be deleted once
    // more before the next case.
    ASSERT_TRUE(CMonitorProfile::Delete(w.section, "Geometry"));
    CMonitorProfile::WriteInt(w.section, "Left", -500);
    CMonitorProfile::WriteInt(w.section, "Top", 900000);
    PanelWindow window = w.open();
    EXPECT_TRUE(screen.contains(window.window->frameGeometry()));
    window.window->reject();
  }
}

// Connect pressed: while it dials Connect makes way, and the focus goes to the button in its
// place (or stays with the panel), never to "Status Only...", which Enter would then press.
TEST_F(StatusPanelTest, TheFocusStaysWithTheButtonsWhenConnectMakesWay) {
  for (const int disconnectRight : {1, 0}) {
    SCOPED_TRACE(disconnectRight);
    m_app.reset();
    SetUp();
    auto server = MakeServer();
    // With the right, Disconnect takes Connect's place; without it both buttons are hidden while
    // dialing, and the focus has no button to go to.
    server->greeting[5] = disconnectRight;
    Start(server->Port());
    SetWord(*server, 2);
    PanelWindow window = MakeConnectionPage(*m_app);
    // The first tick applies the offline word, so Connect is shown and can take the focus.
    window.tick();
    auto* connect = window.Control<QPushButton>(CStatusPanel::kConnect);
    auto* disconnect = window.Control<QPushButton>(CStatusPanel::kDisconnect);
    auto* statusOnly = window.Control<QPushButton>(CConnection::kStatusOnlyId);
    ASSERT_TRUE(connect != nullptr && disconnect != nullptr && statusOnly != nullptr);
    connect->setFocus();
    // Asks the window for its own focus widget, which does not depend on the window being the
    // active one on the desktop.
    ASSERT_EQ(window.window->focusWidget(), connect);
    SetWord(*server, 8);
    window.tick();
    // Qt moves the focus on by itself when a focused widget is hidden, so the panel has to make
    // sure where it ends up.
    ASSERT_TRUE(connect->isHidden());
    EXPECT_NE(window.window->focusWidget(), statusOnly);
    // Checked apart from the focus, because Enter presses the default button even when the focus
    // is elsewhere.
    EXPECT_FALSE(statusOnly->isDefault());
    if (disconnectRight != 0) {
      EXPECT_EQ(window.window->focusWidget(), disconnect);
    }
    // Given up: Connect comes back in Disconnect's place and takes the focus back.
    SetWord(*server, 2);
    window.tick();
    // Without the right the exact place of the focus is left open; the default button is still
    // checked in both rounds.
    if (disconnectRight != 0) {
      EXPECT_EQ(window.window->focusWidget(), connect);
    }
    EXPECT_FALSE(statusOnly->isDefault());
    window.window->reject();
    m_app->ExitInstance();
  }
}

}  // namespace
