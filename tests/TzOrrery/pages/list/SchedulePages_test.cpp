// The schedule page, its item editor and the date and time fields over a scripted engine:
// rows, images and sorting, what the editor reads and writes, the deferred list download,
// and pictures of each window.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TzOrrery/dialogs/DateTimeEdit.h"
#include "TzOrrery/dialogs/RecordDialogs.h"
#include "TzOrrery/dialogs/SchedulerItemDlg.h"
#include "TzOrrery/pages/list/BannedSitesListView.h"
#include "TzOrrery/pages/list/SchedulerListView.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryDoc.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/records/AutoGetSievemark.h"
#include "common/records/ObjectMessage.h"
#include "common/records/SchedulerItem.h"
#include "common/records/VersionText.h"
#include "platform/core/Clock.h"
#include "tests/TzOrrery/ShellTestSupport.h"

namespace {

using namespace shell_test;

// Exercises a page in a full round trip: records enter as frames from a scripted peer, become
// rows, are edited in modal dialogs that a driver object works while they are open, and the
// replies are read back from the peer's recorded frames. Delivery is asynchronous, so a test pumps
// events until a condition holds before it looks at a row or a reply. Some state outlives a
// dialog, such as the remembered editor page, so tests that depend on it set it first. Times are
// built from local calendar fields with daylight saving left to mktime, which keeps expected
// values independent of the time zone.
int64_t Local(int year, int month, int day, int hour = 0, int minute = 0) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&fields));
}

// Gives an item that has not run: the next run lies in 2030 and the result time is the "not yet"
// marker. Tests override just the fields they are about. The name also becomes the host of the
// address, so it should hold characters that fit there.
CSchedulerItem MakeItem(uint32_t id, const std::string& name) {
  CSchedulerItem item;
  item.SetObjectId(id);
  item.m_name = name;
  item.m_url = "http://" + name + ".example/";
  item.m_nextRun = Local(2030, 1, 1);
  item.m_resultTime = CSchedulerItem::NotYetTime();
  return item;
}

// Adds schedule helpers to the session fixture. In the frames used here, 15 brings a record from
// the engine, whether new or changed, and 17 a deletion; the page answers with 10 for a new item,
// 11 for a changed one and 13 to run one.
class SchedulePagesTest : public SessionPageFixture {
 protected:
  SchedulePagesTest() : SessionPageFixture("schedule") {
    // Without this hook the application has no way to open a record's editor from a node in these
    // tests; the record and the callback are moved on, so the opened dialog's side takes them
    // over.
    app.SetRecordDialog([this](CTzMachineItem& node, std::unique_ptr<CTzObject> record,
                               CTzOrreryAppBase::RecordAccepted accepted) {
      OpenNodeRecordDialog(app, node, std::move(record), std::move(accepted));
    });
  }
  // The hook captures this fixture, so it is taken out before the fixture's members go away.
  ~SchedulePagesTest() override { app.SetRecordDialog(nullptr); }
  CTzMachineItem& Schedule() { return Node(kNodeTzschedule); }
  // Replaces the page. The old one is deleted before the new one is built, so whatever it stores
  // on closing, such as column widths, is there for the new one to read. Pointers to the earlier
  // view or its list dangle after this call.
  CSchedulerListView& Open() {
    delete page;
    auto* made = new CSchedulerListView(app.Document(), &Schedule());
    page = made;
    made->resize(900, 300);
    made->show();
    made->OnInitialUpdate();
    return *made;
  }
  void SendItem(int code, const CSchedulerItem& item) { peer.SendFrame(CObjectMessage::Build(code, item)); }
  // Parses the frames recorded so far whose code matches. Nothing is consumed, so a second call
  // returns the earlier items again, and a test counts from the start of the session.
  std::vector<std::unique_ptr<CSchedulerItem>> ItemsSent(int code) const {
    std::vector<std::unique_ptr<CSchedulerItem>> items;
    // The space ends the code: "1 " does not match a frame that starts with "10 ".
    const std::string prefix = std::to_string(code) + ' ';
    for (const std::string& frame : peer.frames) {
      if (frame.rfind(prefix, 0) != 0) continue;
      // A frame that does not read as a plain item is tried as a list download. Each object keeps
      // its own class behind the base pointer, which lets callers tell the two apart with
      // dynamic_cast.
      if (auto item = CObjectMessage::Receive<CSchedulerItem>(frame)) {
        items.push_back(std::move(item));
      } else if (auto download = CObjectMessage::Receive<CAutoGetSievemark>(frame)) {
        items.push_back(std::move(download));
      }
    }
    return items;
  }
};

TEST_F(SchedulePagesTest, RowsShowTheRunStateAndTheResultAndSortByNextRun) {
  CSchedulerListView& view = Open();
  QTreeWidget& list = *view.GetList();
  CSchedulerItem never = MakeItem(1, "never");
  never.m_nextRun = CSchedulerItem::NeverTime();
  CSchedulerItem disabled = MakeItem(2, "disabled");
  disabled.m_enabled = 0;
  disabled.m_nextRun = Local(2031, 1, 1);
  CSchedulerItem doneOk = MakeItem(3, "ok");
  doneOk.m_hasRun = 1;
  doneOk.m_lastRun = Local(2020, 5, 1, 6, 30);
  doneOk.m_resultTime = Local(2020, 5, 1, 6, 31);
  doneOk.m_resultText = "OK";
  doneOk.m_resultCode = 0;
  doneOk.m_nextRun = Local(2029, 1, 1);
  // Copies of the finished item differ in little but the result code, so the images compared below
  // depend on it: 0 and 304 both count as done, 404 as failed.
  CSchedulerItem notModified = doneOk;
  notModified.SetObjectId(4);
  notModified.m_name = "unchanged";
  notModified.m_resultCode = 304;
  notModified.m_deleteWhenDone = 1;
  notModified.m_nextRun = Local(2032, 1, 1);
  CSchedulerItem missing = doneOk;
  missing.SetObjectId(5);
  missing.m_name = "missing";
  missing.m_resultCode = 404;
  missing.m_resultText = "Not Found";
  missing.m_nextRun = Local(2028, 1, 1);
  CAutoGetSievemark download;
  download.SetObjectId(6);
  download.m_name = "lists";
  download.m_nextRun = Local(2027, 1, 1);
  download.m_resultTime = CSchedulerItem::NotYetTime();
  for (const CSchedulerItem* item : {&never, &disabled, &doneOk, &notModified, &missing}) SendItem(15, *item);
  // Built from its own type here, as SendItem takes a plain item reference.
  peer.SendFrame(CObjectMessage::Build(15, download));
  // The lookups below dereference the rows without a null check, so all six must have arrived
  // first.
  ASSERT_TRUE(PumpUntil([&] { return list.topLevelItemCount() == 6; }));
  auto row = [&](uint32_t id) { return view.FindItemByRecord(id); };
  // Compares icons by cache key, which matches when both are copies of the same icon; no pixels
  // are compared.
  auto image = [&](int32_t index) { return view.GetImage(index).cacheKey(); };
  EXPECT_EQ(row(1)->text(2).toStdString(), "Never");
  EXPECT_EQ(row(1)->icon(2).cacheKey(), image(CSchedulerListView::kImageNever));
  EXPECT_EQ(row(1)->text(3).toStdString(), "Never");
  EXPECT_EQ(row(1)->icon(3).cacheKey(), image(CSchedulerListView::kImageNever));
  EXPECT_TRUE(row(1)->text(4).isEmpty());
  EXPECT_EQ(row(2)->text(2).toStdString(), "Disabled");
  EXPECT_EQ(row(2)->icon(2).cacheKey(), image(CSchedulerListView::kImageDisabled));
  EXPECT_EQ(row(4)->text(3).toStdString(), "Delete When Done");
  EXPECT_EQ(row(4)->icon(3).cacheKey(), image(CSchedulerListView::kImageDeleteWhenDone));
  EXPECT_EQ(row(3)->text(3).toStdString(), CSchedulerItemTaskDlg::FormatTime(doneOk.m_lastRun));
  EXPECT_EQ(row(3)->text(4).toStdString(), CSchedulerItemTaskDlg::FormatTime(doneOk.m_resultTime) + " - OK");
  EXPECT_EQ(row(3)->icon(4).cacheKey(), image(CSchedulerListView::kImageDone));
  EXPECT_EQ(row(4)->icon(4).cacheKey(), image(CSchedulerListView::kImageDone));
  EXPECT_EQ(row(5)->icon(4).cacheKey(), image(CSchedulerListView::kImageFailed));
  EXPECT_EQ(row(6)->icon(0).cacheKey(), image(CSchedulerListView::kImageListDownload));
  EXPECT_EQ(row(3)->icon(0).cacheKey(), image(CSchedulerListView::kImageItem));
  // The run time is 6:30 with zero seconds, so a format that kept them would give "6:30:00 AM" and
  // contain ":00 ".
  EXPECT_EQ(CSchedulerItemTaskDlg::FormatTime(doneOk.m_lastRun).find(":00 "), std::string::npos);

  EXPECT_EQ(CSchedulerItemTaskDlg::StatusText(never), CSchedulerItemTaskDlg::kNeverRun);
  EXPECT_EQ(CSchedulerItemTaskDlg::StatusText(missing),
            CSchedulerItemTaskDlg::FormatTime(missing.m_resultTime) + " - Not Found");
  // Marked as run but with no result time: this must read differently from an item that has never
  // run.
  CSchedulerItem noStatus = doneOk;
  noStatus.m_resultTime = CSchedulerItem::NotYetTime();
  EXPECT_EQ(CSchedulerItemTaskDlg::StatusText(noStatus), CSchedulerItemTaskDlg::kNoStatus);

  // The popup: Edit only for one selected row under the click, Delete and Run with a row.
  list.clearSelection();
  list.setCurrentItem(row(3));
  EXPECT_EQ(
      MenuTexts([&] { view.ShowContextMenu(false); }),
      (std::vector<std::string>{"*&Edit", "&New...", "&Schedule Sievemark Download...", "&Delete", "&Run"}));
  // A second selected row is enough to take Edit off the menu, while Delete and Run stay because
  // they work on several rows.
  row(4)->setSelected(true);
  EXPECT_EQ(MenuTexts([&] { view.ShowContextMenu(false); }),
            (std::vector<std::string>{"&New...", "&Schedule Sievemark Download...", "&Delete", "&Run"}));

  // The first click puts the latest run on top: never, then 2032, 2031, 2029, 2028, 2027. The
  // disabled item takes its place by its 2031 date although its cell reads "Disabled", so the
  // order comes from the time and not from the text. The second click turns the order round.
  view.OnHeaderClicked(2);
  std::vector<std::string> names;
  for (int i = 0; i < list.topLevelItemCount(); ++i)
    names.push_back(list.topLevelItem(i)->text(0).toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{"never", "unchanged", "disabled", "ok", "missing", "lists"}));
  view.OnHeaderClicked(2);
  EXPECT_EQ(list.topLevelItem(0)->text(0).toStdString(), "lists");
  SavePicture(view, "page_schedule");
}

// Widths as the user meets them across showings of the page: a column fits what it holds
// until the user sets its width, and a width the user set stays.
TEST_F(SchedulePagesTest, AColumnFitsWhatItHoldsUntilTheUserSetsItsWidth) {
  const std::string name = "Scheduler List";
  CSchedulerItem item = MakeItem(1, "nightly");
  // Looks the row up through the current page on every call, because Open replaces the view. A row
  // that has not come yet gives an empty string, so the function can be polled.
  auto rowText = [&](int column) {
    QTreeWidgetItem* row = dynamic_cast<CSchedulerListView*>(page.data())->FindItemByRecord(1);
    return row == nullptr ? std::string() : row->text(column).toStdString();
  };
  // The width the cells of a column need.
  auto need = [](QTreeWidget& list, int column) {
    // Measures the rows' cells alone; the header's own text is not counted, which is why a fitted
    // column may be wider than this.
    int width = 0;
    for (int row = 0; row < list.topLevelItemCount(); ++row)
      width = std::max(width, list.sizeHintForIndex(list.model()->index(row, column)).width());
    return width;
  };
  auto fits = [&](CSchedulerListView& view) {
    QTreeWidget& list = *view.GetList();
    for (int column = 0; column < list.columnCount(); ++column)
      EXPECT_GE(list.header()->sectionSize(column), need(list, column)) << column;
  };
  // Shown once while the item has not run, then again once it has: the page that went stored
  // its widths, and the times and the result must still show whole.
  Open();
  // An item that has not run has short texts in the time and result columns, so the widths in
  // force when this page closes are too small for what comes later.
  SendItem(15, item);
  ASSERT_TRUE(PumpUntil([&] { return rowText(3) == "Never"; }));
  CSchedulerListView* view = &Open();
  // Checked without pumping: the record is held by the node and not by the page, so a new page
  // shows it at once.
  ASSERT_EQ(rowText(3), "Never");
  item.m_hasRun = 1;
  item.m_lastRun = Local(2026, 12, 19, 10, 30);
  item.m_resultTime = Local(2026, 12, 19, 10, 31);
  item.m_resultCode = 304;
  item.m_resultText = "Not Modified: the page has not changed since it was fetched the last time";
  SendItem(15, item);
  // The row already exists, so a row count would not reveal the update; the changed last run text
  // does.
  ASSERT_TRUE(PumpUntil([&] { return rowText(3) == CSchedulerItemTaskDlg::FormatTime(item.m_lastRun); }));
  fits(*view);
  SavePicture(*view, "page_schedule_has_run");

  // The user narrows the address column by dragging its edge; it keeps that width in the next
  // showing, whatever the address, while the others go on fitting.
  QHeaderView* header = view->GetList()->header();
  // The last pixel inside the column, where the header takes a press as a resize. For a column at
  // 200 that is 180 wide, the edge is 379; releasing at 319 leaves a width of 120.
  const int edge = header->sectionViewportPosition(1) + header->sectionSize(1) - 1;
  const int wanted = header->sectionSize(1) - 60;
  const int y = header->height() / 2;
  QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
  QTest::mouseMove(header->viewport(), QPoint(edge - 30, y));
  QTest::mouseMove(header->viewport(), QPoint(edge - 60, y));
  QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge - 60, y));
  // Makes sure the drag really resized the column, as the later checks would mean nothing
  // otherwise.
  ASSERT_EQ(header->sectionSize(1), wanted);
  view = &Open();
  item.m_url = "http://nightly.example/a/much/longer/address/than/the/column/was/ever/given.html";
  item.m_resultText = "OK";
  item.m_resultCode = 200;
  item.m_lastRun = Local(2026, 12, 20, 10, 30);
  SendItem(15, item);
  ASSERT_TRUE(PumpUntil([&] { return rowText(3) == CSchedulerItemTaskDlg::FormatTime(item.m_lastRun); }));
  EXPECT_EQ(view->GetList()->header()->sectionSize(1), wanted);
  // Shows that the new address truly needs more room than the column has, so the equal width above
  // is not a coincidence.
  EXPECT_LT(view->GetList()->header()->sectionSize(1), need(*view->GetList(), 1));
  EXPECT_GE(view->GetList()->header()->sectionSize(3), need(*view->GetList(), 3));
  // The page stores its widths as it goes, so it must be gone before the settings are read.
  delete page;
  EXPECT_EQ(app.Settings().GetColumnWidth(name, 1, 0), wanted);
  EXPECT_EQ(app.Settings().GetColumnWidth(name, 3, 0), -1) << "a fitted column stores no width";
}

TEST_F(SchedulePagesTest, TheEditorReadsAndWritesTheRecordsFields) {
  CSchedulerItem item = MakeItem(9, "weekly");
  // In seconds: 5400 is 90 minutes, or one and a half hours. The advanced dialog therefore shows
  // 90 with the first unit.
  item.m_interval = 5400;
  item.m_scheduleType = CSchedulerItem::kWeekly;
  // The remembered page is shared by all editors, so it is set here to make this one open on the
  // Task page whatever ran before.
  CSchedulerItemDlg::SetRememberedPage(0);
  {
    CSchedulerItemDlg dialog(item);
    dialog.show();
    CSchedulerItemTaskDlg& task = *dialog.TaskPage();
    EXPECT_EQ(task.StatusLabel()->text().toStdString(), CSchedulerItemTaskDlg::kNeverRun);
    SavePicture(dialog, "dialog_schedule_task");
    // The address needs its scheme: the page keeps the user.
    task.AddressEdit()->setText("www.example.test");
    dialog.Tabs()->setCurrentIndex(1);
    EXPECT_EQ(dialog.Tabs()->currentIndex(), 0);
    EXPECT_EQ(boxes.Count(CSchedulerItemTaskDlg::kNoProtocol), 1u);
    EXPECT_EQ(std::string(CSchedulerItemTaskDlg::kNoProtocol)
                  .rfind("Please enter the protocol identifier on your URL.", 0),
              0u);
    // The address still lacks its scheme at this point, so the box counted below shows that a
    // missing name is reported first.
    task.NameEdit()->clear();
    dialog.accept();
    EXPECT_EQ(boxes.Count(CSchedulerItemTaskDlg::kNoName), 1u);
    task.NameEdit()->setText("renamed");
    task.AddressEdit()->clear();
    dialog.accept();
    EXPECT_EQ(boxes.Count(CSchedulerItemTaskDlg::kNoAddress), 1u);
    // Both refused attempts left the dialog open, with no result set.
    EXPECT_EQ(dialog.result(), 0);
    // Not an http address: a scheme is required, but it may be another one.
    task.AddressEdit()->setText("gopher://any.example/");
    dialog.Tabs()->setCurrentIndex(1);
    ASSERT_EQ(dialog.Tabs()->currentIndex(), 1);
    CSchedulerItemScheduleDlg& schedule = *dialog.SchedulePage();
    EXPECT_TRUE(schedule.WeeklyGroup()->isVisible());
    EXPECT_FALSE(schedule.DailyGroup()->isVisible());
    // Each ticked weekday sets the bit of its index: 3 gives 8 and 6 gives 64, so the mask checked
    // at the end is 72.
    for (int weekday = 0; weekday < 7; ++weekday)
      schedule.WeekdayBox(weekday)->setChecked(weekday == 3 || weekday == 6);
    // The two fields deliberately carry parts that must be ignored. The 17:45 of the first and the
    // December 1998 day of the second are dropped, and the start becomes 15 March 2001 at 8:30.
    schedule.StartDate()->SetValue(Local(2001, 3, 15, 17, 45));
    schedule.StartTime()->SetValue(Local(1998, 12, 1, 8, 30));
    SavePicture(dialog, "dialog_schedule_schedule");

    // One driver serves both dialogs opened from the schedule page and picks its steps by the
    // dialog's class. It has to exist before the buttons are clicked, and its count runs on across
    // them: 1 after the first, 2 after the second.
    ModalDriver driver([&](QWidget* modal) {
      if (auto* advanced = dynamic_cast<CAdvancedScheduleDlg*>(modal)) {
        EXPECT_EQ(advanced->EverySpin()->value(), 90);
        EXPECT_EQ(advanced->UnitCombo()->currentIndex(), 0);
        EXPECT_FALSE(advanced->EverySpin()->isEnabled());
        advanced->RepeatBox()->setChecked(true);
        EXPECT_TRUE(advanced->EverySpin()->isEnabled());
        EXPECT_TRUE(advanced->HoursSpin()->isEnabled());
        // Ticking Repeat turns on the interval and the number of hours, but not the end time.
        EXPECT_FALSE(advanced->UntilTime()->isEnabled());
        SavePicture(*advanced, "dialog_schedule_advanced");
        advanced->accept();
      } else if (auto* months = dynamic_cast<CSelectMonthsDlg*>(modal)) {
        // With no month ticked the dialog refuses to close and says so. Month indexes start at 0,
        // so ticking index 1 yields a mask of 2.
        for (int month = 0; month < 12; ++month) months->MonthBox(month)->setChecked(false);
        months->accept();
        EXPECT_EQ(boxes.Count(CSelectMonthsDlg::kNoMonth), 1u);
        EXPECT_TRUE(months->isVisible());
        months->MonthBox(1)->setChecked(true);
        SavePicture(*months, "dialog_schedule_months");
        months->accept();
      }
    });
    // Each opens over the item's dialog and is done with once the driver has closed it.
    const auto closed = [&driver](int count) {
      return PumpUntil([&driver, count] {
        QWidget* modal = QApplication::activeModalWidget();
        return driver.count == count && dynamic_cast<CAdvancedScheduleDlg*>(modal) == nullptr &&
               dynamic_cast<CSelectMonthsDlg*>(modal) == nullptr;
      });
    };
    schedule.AdvancedButton()->click();
    ASSERT_TRUE(closed(1));
    // The months button is reached through the monthly type. Going back to weekly afterwards must
    // not lose the choice: the month mask is still expected to be 2 on a weekly item.
    schedule.TypeCombo()->setCurrentIndex(CSchedulerItem::kMonthly);
    EXPECT_TRUE(schedule.MonthlyGroup()->isVisible());
    schedule.MonthsButton()->click();
    ASSERT_TRUE(closed(2));
    EXPECT_EQ(driver.count, 2);
    schedule.TypeCombo()->setCurrentIndex(CSchedulerItem::kWeekly);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  // Read once the dialog has been destroyed, so these are the values it left in the record it was
  // given.
  EXPECT_EQ(item.m_name, "renamed");
  EXPECT_EQ(item.m_url, "gopher://any.example/");
  EXPECT_EQ(item.m_weekdayMask, 72);
  EXPECT_EQ(item.m_start, Local(2001, 3, 15, 8, 30));
  EXPECT_EQ(item.m_interval, 5400);
  EXPECT_EQ(item.m_repeat, 1);
  EXPECT_EQ(item.m_monthMask, 2);
  EXPECT_EQ(item.m_scheduleType, CSchedulerItem::kWeekly);
  // The dialog closed on its second tab, and that is what the next editor is told to open on.
  EXPECT_EQ(CSchedulerItemDlg::RememberedPage(), 1);

  // 7200 seconds divide evenly into hours, so the second unit is used with a value of 2, unlike
  // the 5400 above.
  item.m_interval = 7200;
  CAdvancedScheduleDlg hours(item);
  EXPECT_EQ(hours.EverySpin()->value(), 2);
  EXPECT_EQ(hours.UnitCombo()->currentIndex(), 1);
}

TEST_F(SchedulePagesTest, NewAndEditSendOnlyOnOkAndAListDownloadsFieldsAreFixed) {
  CSchedulerListView& view = Open();
  // Cancel sends nothing, even after a page was left.
  {
    ModalDriver cancel([](QWidget* modal) {
      auto* dialog = dynamic_cast<CSchedulerItemDlg*>(modal);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->Tabs()->currentIndex(), 0);
      dialog->TaskPage()->NameEdit()->setText("n");
      dialog->Tabs()->setCurrentIndex(1);
      dialog->reject();
    });
    // Remembers the second tab on purpose: the driver expects index 0, so a new item must open on
    // the Task page regardless.
    CSchedulerItemDlg::SetRememberedPage(1);
    view.OnCommand(CSchedulerListView::kMenuNew);
    ASSERT_TRUE(PumpUntil([&] { return cancel.count == 1 && QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(cancel.count, 1);
  }
  // A frame that must not come cannot be waited for, so events run for a while to give a stray one
  // time to arrive.
  PumpFor(200ms);
  EXPECT_TRUE(ItemsSent(10).empty());

  CAutoGetSievemark download;
  download.SetObjectId(44);
  download.m_name = "lists";
  peer.SendFrame(CObjectMessage::Build(15, download));
  ASSERT_TRUE(PumpUntil([&] { return view.GetList()->topLevelItemCount() == 1; }));
  view.GetList()->setCurrentItem(view.FindItemByRecord(44));
  ModalDriver edit([](QWidget* modal) {
    auto* dialog = dynamic_cast<CSchedulerItemDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->Tabs()->setCurrentIndex(0);
    CSchedulerItemTaskDlg& task = *dialog->TaskPage();
    // A list download's address, depth and import are fixed, while its name and description remain
    // open to the user.
    EXPECT_FALSE(task.AddressEdit()->isEnabled());
    EXPECT_FALSE(task.DepthSpin()->isEnabled());
    EXPECT_FALSE(task.ImportButton()->isEnabled());
    EXPECT_TRUE(task.NameEdit()->isEnabled());
    task.DescriptionEdit()->setText("weekly lists");
    dialog->accept();
  });
  view.OnCommand(CMainFrame::kCmdEdit);
  ASSERT_TRUE(PumpUntil([&] { return ItemsSent(11).size() == 1; }));
  // Keeps the parsed items alive for the checks below, since every call to ItemsSent builds new
  // ones.
  const auto changed = ItemsSent(11);
  // The record must go back as a list download; returning as a plain item would lose its class.
  EXPECT_NE(dynamic_cast<const CAutoGetSievemark*>(changed[0].get()), nullptr);
  EXPECT_EQ(changed[0]->GetObjectId(), 44u);
  EXPECT_EQ(changed[0]->m_description, "weekly lists");
  // The stored record waits for the engine.
  auto* stored = dynamic_cast<CSchedulerItem*>(Schedule().FindRecord(44));
  ASSERT_NE(stored, nullptr);
  EXPECT_TRUE(stored->m_description.empty());
}

TEST_F(SchedulePagesTest, AnEarlyListDownloadWaitsUntilTheRowsHaveStoppedComing) {
  CSchedulerListView& view = Open();
  // Sent before there are any rows, so the view cannot tell yet whether a list download exists and
  // has to hold the request.
  app.Document().UpdateAllViews(nullptr, kHintOpenListDownload, TzHintObject{});
  EXPECT_TRUE(view.IsListDownloadPending());
  std::chrono::steady_clock::time_point lastRow;
  std::chrono::steady_clock::time_point opened;
  ModalDriver driver([&](QWidget* modal) {
    opened = std::chrono::steady_clock::now();
    auto* dialog = dynamic_cast<CSchedulerItemDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->accept();
  });
  CAutoGetSievemark download;
  download.SetObjectId(70);
  download.m_name = "lists";
  // Rows come 150 ms apart so that a wait counted from the first one can be told from a wait
  // counted from the last. The download follows about 450 ms after the first row, so a single 1.75
  // s timer started there would end some 1.3 s after it, under the lower bound of 1.45 s.
  for (uint32_t id = 71; id <= 73; ++id) {
    SendItem(15, MakeItem(id, "item" + std::to_string(id)));
    PumpFor(150ms);
  }
  peer.SendFrame(CObjectMessage::Build(15, download));
  ASSERT_TRUE(PumpUntil([&] { return view.GetList()->topLevelItemCount() == 4; }));
  // Taken when the pump notices the row, slightly after it arrived, which is one reason the lower
  // bound is less than the full delay.
  lastRow = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] { return driver.count == 1; }, 10s));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(opened - lastRow);
  EXPECT_GE(waited.count(), 1450);
  EXPECT_LE(waited.count(), 3000);  // 1.75 s plus room for a loaded machine
  ASSERT_TRUE(PumpUntil([&] { return ItemsSent(11).size() == 1; }));
  // The row that came last is opened for editing, so a change is sent for 70 and nothing is added.
  EXPECT_EQ(ItemsSent(11)[0]->GetObjectId(), 70u);
  EXPECT_TRUE(ItemsSent(10).empty());
  EXPECT_FALSE(view.IsListDownloadPending());
}

TEST_F(SchedulePagesTest, WithoutAListDownloadRowTheCommandOffersANewOne) {
  CSchedulerListView& view = Open();
  SendItem(15, MakeItem(80, "plain"));
  ASSERT_TRUE(PumpUntil([&] { return view.GetList()->topLevelItemCount() == 1; }));
  // Works the dialog from inside its modal loop: the first accept is refused for want of a name
  // and the second goes through.
  ModalDriver driver([&](QWidget* modal) {
    auto* dialog = dynamic_cast<CSchedulerItemDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->TaskPage()->AddressEdit()->isEnabled());
    // A new list download has no name yet: the Task page asks for one.
    dialog->accept();
    EXPECT_EQ(boxes.Count(CSchedulerItemTaskDlg::kNoName), 1u);
    dialog->TaskPage()->NameEdit()->setText("Category lists");
    dialog->accept();
    // If the dialog refused again it would stay modal and hold up the test, so it is closed here
    // and the missing frame makes the failure visible.
    if (dialog->isVisible()) dialog->reject();
  });
  view.OnCommand(CSchedulerListView::kMenuListDownload);
  ASSERT_TRUE(PumpUntil([&] { return ItemsSent(10).size() == 1; }));
  const auto added = ItemsSent(10);
  EXPECT_NE(dynamic_cast<const CAutoGetSievemark*>(added[0].get()), nullptr);
  EXPECT_EQ(added[0]->m_kind, 1);
  EXPECT_EQ(added[0]->m_name, "Category lists");
  // The address field is disabled, so this address was filled in for the user.
  EXPECT_EQ(added[0]->m_url.rfind("http://", 0), 0u);
  // Run sends 13 for each selected row.
  view.GetList()->setCurrentItem(view.FindItemByRecord(80));
  view.OnCommand(CSchedulerListView::kMenuRun);
  ASSERT_TRUE(PumpUntil([&] { return ItemsSent(13).size() == 1; }));
  EXPECT_EQ(ItemsSent(13)[0]->GetObjectId(), 80u);
}

TEST_F(SchedulePagesTest, AnItemDeletedUnderItsEditorIsNotSent) {
  CSchedulerListView& view = Open();
  SendItem(15, MakeItem(90, "going"));
  ASSERT_TRUE(PumpUntil([&] { return view.GetList()->topLevelItemCount() == 1; }));
  view.GetList()->setCurrentItem(view.FindItemByRecord(90));
  ModalDriver driver([&](QWidget* modal) {
    auto* dialog = dynamic_cast<CSchedulerItemDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    // The deletion arrives while the editor is open. The driver pumps until the stored record is
    // gone and only then accepts, so the dialog must be able to finish without that record.
    peer.SendFrame(CObjectMessage::BuildDeletion(17, 90, "CSchedulerItem"));
    ASSERT_TRUE(PumpUntil([&] { return Schedule().FindRecord(90) == nullptr; }));
    dialog->TaskPage()->NameEdit()->setText("too late");
    dialog->accept();
  });
  view.OnCommand(CMainFrame::kCmdEdit);
  ASSERT_TRUE(PumpUntil([&] { return driver.count == 1 && QApplication::activeModalWidget() == nullptr; }));
  EXPECT_EQ(driver.count, 1);
  // The user is told once that the item no longer exists, with the text shared with the banned
  // sites list.
  EXPECT_EQ(boxes.Count(CBannedSitesListView::kNoLongerExists), 1u);
  EXPECT_EQ(view.GetList()->topLevelItemCount(), 0);
  PumpFor(200ms);
  EXPECT_TRUE(ItemsSent(11).empty());
}

TEST_F(SchedulePagesTest, DroppedAddressesAndFavoritesFillTheTask) {
  // Two dropped addresses: cancelling the first sends nothing and skips the second.
  {
    ModalDriver cancel([](QWidget* modal) {
      auto* dialog = dynamic_cast<CSchedulerItemDlg*>(modal);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->TaskPage()->NameEdit()->text().toStdString(), "One");
      EXPECT_EQ(dialog->TaskPage()->AddressEdit()->text().toStdString(), "http://one.example/");
      dialog->reject();
    });
    // Titles and addresses are paired by position. The second pair would open another dialog and
    // raise the driver's count to 2, so a count of 1 shows it was skipped.
    Schedule().AddUrls({"One", "Two"}, {"http://one.example/", "http://two.example/"});
    ASSERT_TRUE(PumpUntil([&] { return cancel.count == 1 && QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(cancel.count, 1);
  }
  PumpFor(200ms);
  EXPECT_TRUE(ItemsSent(10).empty());

  const std::string shortcut = hive.Root() + "/Daily News.url";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // import reads it. The file name without its extension becomes the item's name.
  std::ofstream(shortcut) << "[InternetShortcut]\r\nURL=http://news.example/today\r\n";
  // Replaces the file chooser with a fixed answer. The function refers to a local string and is
  // shared state, so it is removed again as soon as the import is done.
  CTzShellSeams::SetOpenFileName(
      [&](const std::string&, const std::string&, const std::string&) { return shortcut; });
  CSchedulerItem item;
  CSchedulerItemTaskDlg task(item);
  task.ImportButton()->click();
  CTzShellSeams::SetOpenFileName(nullptr);
  EXPECT_EQ(task.NameEdit()->text().toStdString(), "Daily News");
  EXPECT_EQ(task.AddressEdit()->text().toStdString(), "http://news.example/today");
  // The import fills the fields alone. The item changes when the page is left through
  // OnKillActive, which must return true for the values to be taken over.
  EXPECT_TRUE(item.m_name.empty());
  ASSERT_TRUE(task.OnKillActive());
  EXPECT_EQ(item.m_name, "Daily News");
  EXPECT_EQ(item.m_url, "http://news.example/today");
}

// ---- the date and time fields -------------------------------------------------------------

TEST_F(SchedulePagesTest, OnceShowsTheStartAloneAtTheHeightTheOtherTypesGiveIt) {
  CSchedulerItem item = MakeItem(9, "once");
  item.m_scheduleType = CSchedulerItem::kDaily;
  CSchedulerItemDlg::SetRememberedPage(1);
  CSchedulerItemDlg dialog(item);
  dialog.show();
  // Lets the layout settle; the geometry read before that would not be the final one.
  QApplication::processEvents();
  CSchedulerItemScheduleDlg& schedule = *dialog.SchedulePage();
  QWidget* start = schedule.StartDate()->parentWidget();
  const QRect daily = start->geometry();
  schedule.TypeCombo()->setCurrentIndex(CSchedulerItem::kOnce);
  QApplication::processEvents();
  // Hiding the frame frees its space, yet the start group must keep the exact place and size it
  // had for the daily type.
  EXPECT_FALSE(schedule.ScheduleFrame()->isVisible());
  EXPECT_EQ(start->geometry(), daily);
  SavePicture(dialog, "dialog_schedule_once");
  dialog.reject();
}

TEST(DateTimeEditTest, TypedDatesAreCheckedAndNormalised) {
  // Serves the empty text alone: that case yields this day at midnight, without the 10:11.
  const int64_t now = Local(2005, 6, 7, 10, 11);
  struct Case {
    std::string text;
    bool valid;
    int64_t value;
    std::string shown;
  };
  // February accepts 29 days in any year, so 2/29/2001 rolls over to March 1 while 2/30 is
  // refused. Digits without separators split as month, day and a year of two or four digits. Years
  // 1969 and 2038 fall outside the range, whose last day is 12/31/2037, and a number too long for
  // an integer is refused rather than wrapped.
  const Case cases[] = {
      {"2/30/2001", false, 0, ""},
      {"2/29/2001", true, Local(2001, 3, 1), "03/01/2001"},
      {"1/2/99", true, Local(1999, 1, 2), "01/02/1999"},
      {"12311999", true, Local(1999, 12, 31), "12/31/1999"},
      {"010299", true, Local(1999, 1, 2), "01/02/1999"},
      {"4/31/2001", false, 0, ""},
      {"13/1/2001", false, 0, ""},
      {"1/1/1969", false, 0, ""},
      {"1/1/2038", false, 0, ""},
      {"12-31-2037", true, Local(2037, 12, 31), "12/31/2037"},
      {"3/15", false, 0, ""},
      {"x3/15/2001", false, 0, ""},
      {"", true, Local(2005, 6, 7), "06/07/2005"},
      {"99999999999999999999999/1/2001", false, 0, ""},
  };
  for (const Case& c : cases) {
    // Starts from a value no case expects, so a parse that reports success without storing a
    // result is caught.
    int64_t value = -1;
    EXPECT_EQ(CDateTimeEdit::ParseDate(c.text, now, &value), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(CDateTimeEdit::FormatDate(value), c.shown) << c.text;
  }
  // The typed form: focus loss normalises, invalid text shows the value again.
  CDateTimeEdit typed(CDateTimeEdit::Form::kTyped);
  EXPECT_EQ(typed.Picker(), nullptr);
  typed.SetValue(Local(2001, 8, 1));
  EXPECT_EQ(typed.Edit()->text().toStdString(), "08/01/2001");
  typed.Edit()->setText("2/30/2001");
  // Called directly in place of a real loss of focus, so the test needs no window with the
  // keyboard.
  typed.OnEditLeft();
  EXPECT_EQ(typed.Edit()->text().toStdString(), "08/01/2001");
  EXPECT_EQ(typed.GetValue(), Local(2001, 8, 1));
  typed.Edit()->setText("1/2/99");
  typed.OnEditLeft();
  EXPECT_EQ(typed.Edit()->text().toStdString(), "01/02/1999");
  EXPECT_EQ(typed.GetValue(), Local(1999, 1, 2));
}

TEST(DateTimeEditTest, TypedTimesAreCheckedAndNormalised) {
  const int64_t now = Local(2005, 6, 7, 10, 11);
  struct Case {
    std::string text;
    bool valid;
    int hour, minute;
  };
  // Four digits read as hours and minutes, a dot separates as well as a colon, and seconds in
  // "083015" are dropped. A lone hour is refused, as are hour 24 and minute 60. Empty text takes
  // the 10:11 of the given moment.
  const Case cases[] = {
      {"24:00", false, 0, 0},  {"12:60", false, 0, 0}, {"0830", true, 8, 30}, {"8:5", true, 8, 5},
      {"23.59", true, 23, 59}, {"7", false, 0, 0},     {"", true, 10, 11},    {"083015", true, 8, 30},
  };
  for (const Case& c : cases) {
    int64_t value = -1;
    EXPECT_EQ(CTimeEdit::ParseTime(c.text, now, &value), c.valid) << c.text;
    if (c.valid) {
      // Times sit on a fixed day, 1 December 1998, so the day of the given moment must not show up
      // in the result.
      EXPECT_EQ(value, Local(1998, 12, 1, c.hour, c.minute)) << c.text;
    }
  }
  CTimeEdit typed(CTimeEdit::Form::kTyped);
  typed.SetValue(Local(1998, 12, 1, 6, 5));
  typed.Edit()->setText("0830");
  typed.OnEditLeft();
  EXPECT_EQ(typed.Edit()->text().toStdString(), "08:30");
  typed.Edit()->setText("12:60");
  // An invalid entry brings back the last good time, here the 8:30 typed before and not the 6:05
  // set at the start.
  typed.OnEditLeft();
  EXPECT_EQ(typed.Edit()->text().toStdString(), "08:30");
  EXPECT_EQ(typed.GetValue(), Local(1998, 12, 1, 8, 30));
}

TEST(DateTimeEditTest, ThePickersKeepTheirRangeAndTheTimeShowsNoSeconds) {
  // The seconds go together with the separator in front of them, whichever it is, and an AM/PM
  // mark after them stays.
  EXPECT_EQ(CTimeEdit::RemoveSeconds("h:mm:ss AP"), "h:mm AP");
  EXPECT_EQ(CTimeEdit::RemoveSeconds("HH:mm:ss"), "HH:mm");
  EXPECT_EQ(CTimeEdit::RemoveSeconds("H:m:s"), "H:m");
  EXPECT_EQ(CTimeEdit::RemoveSeconds("hh/mm/ss"), "hh/mm");
  EXPECT_EQ(CTimeEdit::RemoveSeconds("hh mm ss"), "hh mm");

  // The format is passed in so that the expected text does not depend on the machine's regional
  // settings.
  CTimeEdit time(CTimeEdit::Form::kPicker, nullptr, "h:mm:ss AP");
  ASSERT_NE(time.Picker(), nullptr);
  EXPECT_EQ(time.Picker()->displayFormat(), "h:mm AP");
  time.SetValue(Local(1998, 12, 1, 14, 5));
  EXPECT_EQ(time.Picker()->text(), "2:05 PM");

  CDateTimeEdit date;
  ASSERT_NE(date.Picker(), nullptr);
  EXPECT_TRUE(date.Picker()->calendarPopup());
  date.SetValue(Local(2001, 3, 4, 9, 15));
  // Picking another day keeps the time of day the value had: 9:15 stays while March 4 becomes
  // August 1.
  date.Picker()->setDate(QDate(2001, 8, 1));
  EXPECT_EQ(date.GetValue(), Local(2001, 8, 1, 9, 15));
  // Days outside the picker's range move to its nearest end: 1990 becomes 1 July 1998, and 2040
  // becomes 31 December 2037.
  date.Picker()->setDate(QDate(1990, 1, 1));
  EXPECT_EQ(date.Picker()->date(), QDate(1998, 7, 1));
  date.Picker()->setDate(QDate(2040, 1, 1));
  EXPECT_EQ(date.Picker()->date(), QDate(2037, 12, 31));
  date.show();
  SavePicture(date, "control_date_picker");
  CDateTimeEdit typed(CDateTimeEdit::Form::kTyped);
  typed.show();
  SavePicture(typed, "control_date_typed");
}

}  // namespace
