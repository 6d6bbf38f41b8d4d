// The manager's ad database and schedule pages in the test's process against the real engine
// host, with a second manager on a plain socket that reads back what the engine keeps.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "TzOrrery/dialogs/AdDatabaseDateDlg.h"
#include "TzOrrery/dialogs/AdSiteDlg.h"
#include "TzOrrery/dialogs/DateTimeEdit.h"
#include "TzOrrery/dialogs/FilterSiteDlg.h"
#include "TzOrrery/dialogs/SchedulerItemDlg.h"
#include "TzOrrery/frame/MainFrame.h"
#include "TzOrrery/frame/TzOrreryApp.h"
#include "TzOrrery/frame/TzOrreryTreeView.h"
#include "TzOrrery/pages/form/AdDatabaseView.h"
#include "TzOrrery/pages/list/AdSitesListView.h"
#include "TzOrrery/pages/list/SchedulerListView.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryDoc.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/records/AutoGetSievemark.h"
#include "common/records/ObjectMessage.h"
#include "common/records/SchedulerItem.h"
#include "engine/proxy/records/AdSite.h"
#include "platform/core/Clock.h"
#include "tests/TzOrrery/ShellTestSupport.h"
#include "tests/e2e/ManagerFixture.h"

namespace {

using namespace manager_e2e;
using Strings = std::vector<std::string>;

// The texts come in row order, so comparing the result with another list checks the order as well
// as the content.
Strings ListTexts(const QListWidget& list) {
  Strings texts;
  for (int i = 0; i < list.count(); ++i) texts.push_back(list.item(i)->text().toStdString());
  return texts;
}

class ManagerAdScheduleTest : public ManagerFixture {
 protected:
  // The manager ends first, while the test's clock is still in place. The real clock then comes
  // back even when a test stopped early, so a fixed time does not reach the next test in this
  // process. The base destructor calls EndManager again, which finds no application left to end.
  ~ManagerAdScheduleTest() override {
    EndManager();
    tz::SetWallTimeSource(nullptr);
  }
  // The engine's default ad site as the other manager reads it (65, answered by 62).
  Strings EngineGlobals() {
    // Each call sends a fresh question and blocks on the second manager's socket until a 62
    // arrives or the wait runs out. It can therefore be polled from PumpUntil while the manager's
    // own write is still on its way over the other connection.
    other->SendText("65");
    const auto reply = other->NextStartingWith("62 ");
    // Failures come back as marker texts instead of stopping the test, so a polling comparison
    // just fails for that round and tries again.
    if (!reply) return {"<no answer>"};
    auto site = CObjectMessage::Receive<CAdSite>(*reply);
    return site ? site->m_urlSubstrings : Strings{"<no site>"};
  }
};

TEST_F(ManagerAdScheduleTest, TheGlobalStringsAreTheEnginesDefaultAdSite) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  QPointer<CAdDatabaseView> page = Select<CAdDatabaseView>(Node(kNodeAdDatabase));
  ASSERT_NE(page, nullptr);
  // Nothing is drawn and no input is taken until every value has come. The count then goes from 0
  // to 1, one drawing for all the replies together.
  EXPECT_EQ(page->GetDrawCount(), 0);
  EXPECT_FALSE(page->isEnabled());
  ASSERT_TRUE(PumpUntil([&] { return page->AllReceived(); }));
  EXPECT_EQ(page->GetDrawCount(), 1);
  // Without the -master switch the date button stays hidden. isVisibleTo asks about the button
  // within its page, so the answer does not depend on whether the windows around it are shown.
  EXPECT_FALSE(page->SetDateButton()->isVisibleTo(page));
  const Strings before = ListTexts(*page->StringList());

  page->NewStringEdit()->setText("/e2e-ad/");
  page->AddButton()->click();
  page->NewStringEdit()->setText("/e2e-banner/");
  page->AddButton()->click();
  // The whole lists are compared, so this waits for both additions and also checks that the
  // strings from before are still there in the same order.
  ASSERT_TRUE(PumpUntil([&] { return EngineGlobals() == ListTexts(*page->StringList()); }));
  // Equal lists alone would also pass if neither side had changed. The count shows that both
  // strings were added.
  EXPECT_EQ(page->StringList()->count(), static_cast<int>(before.size()) + 2);

  const auto found = page->StringList()->findItems("/e2e-ad/", Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1);
  page->StringList()->setCurrentItem(found.front());
  page->RemoveButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return EngineGlobals() == ListTexts(*page->StringList()); }));
  EXPECT_EQ(page->StringList()->findItems("/e2e-ad/", Qt::MatchExactly).size(), 0);

  // Another manager's change of the global strings waits until the page is shown again.
  CAdSite global;
  // This record replaces the whole list: /e2e-banner/ from above is not in it, so it has to be
  // gone once the page reads the strings again.
  global.m_urlSubstrings = {"/elsewhere/"};
  other->Send(CObjectMessage::Build(66, global));
  ASSERT_TRUE(other->NextStartingWith("62 ").has_value());
  // The pause gives a notice time to reach the manager, otherwise the checks that nothing changed
  // would pass merely because nothing had arrived yet.
  PumpFor(300ms);
  EXPECT_EQ(page->StringList()->findItems("/elsewhere/", Qt::MatchExactly).size(), 0);
  EXPECT_EQ(page->GetDrawCount(), 1);
  SavePicture(*app->GetMainFrame(), "window_ad_database");
  // Selecting another node and coming back makes the page ask the engine again. The pointer is
  // taken anew from the second selection, and the list must then hold just the one string of the
  // other manager.
  Select<CAdSitesListView>(Node(kNodeAdSites));
  page = Select<CAdDatabaseView>(Node(kNodeAdDatabase));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return page->AllReceived(); }));
  EXPECT_EQ(ListTexts(*page->StringList()), (Strings{"/elsewhere/"}));
}

TEST_F(ManagerAdScheduleTest, AdSitesChangeOnlyWithTheEnginesBroadcasts) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  QPointer<CAdSitesListView> page = Select<CAdSitesListView>(Node(kNodeAdSites));
  ASSERT_NE(page, nullptr);
  // The list belongs to the page, so this reference is good only while the page lives. That is why
  // the page is checked again after the command that opens a dialog.
  QTreeWidget& list = *page->GetList();
  const int before = list.topLevelItemCount();

  // One handler serves both dialogs: an empty host means a new site, a filled one means the edit.
  // An ASSERT in here leaves the handler alone, not the test.
  ModalDriver driver([&](QWidget* modal) {
    auto* dialog = dynamic_cast<CAdSiteDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    if (dialog->HostEdit()->text().isEmpty()) {
      dialog->HostEdit()->setText("http://ads.e2e.example/banners/");
      // Normalizing splits the typed address: ads.e2e.example stays as the host, and /banners/
      // becomes the string that the Add button puts into the site's list.
      dialog->NormalizeHost();
      dialog->AddButton()->click();
      dialog->DescriptionEdit()->setText("added");
      SavePicture(*dialog, "dialog_ad_site_new");
    } else {
      dialog->DescriptionEdit()->setText("edited");
    }
    dialog->accept();
  });
  page->OnCommand(CMainFrame::kCmdNew);
  ASSERT_TRUE(page);
  // The dialog was accepted, but no row may appear yet. The page adds it when the engine's 59
  // comes in, which needs the event loop to run.
  EXPECT_EQ(list.topLevelItemCount(), before);
  ASSERT_TRUE(PumpUntil([&] { return list.topLevelItemCount() == before + 1; }));
  const auto added = other->NextStartingWith("59 ");
  ASSERT_TRUE(added.has_value());
  auto site = CObjectMessage::Receive<CAdSite>(*added);
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->m_host, "ads.e2e.example");
  EXPECT_EQ(site->m_urlSubstrings, (Strings{"/banners/"}));
  // value(0) gives null when nothing matches, so a missing row fails the next check instead of
  // reading past an empty list.
  QTreeWidgetItem* row = list.findItems("ads.e2e.example", Qt::MatchExactly).value(0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(1).toStdString(), "added");

  list.setCurrentItem(row);
  page->OnCommand(CMainFrame::kCmdEdit);
  // As with the new site, the row keeps its old text until the engine's answer. The same row item
  // is then updated in place, so the pointer stays usable.
  EXPECT_EQ(row->text(1).toStdString(), "added");
  ASSERT_TRUE(PumpUntil([&] { return row->text(1).toStdString() == "edited"; }));
  ASSERT_TRUE(other->NextStartingWith("60 ").has_value());
  SavePicture(*app->GetMainFrame(), "window_ad_sites");

  // Delete works on the row made current before the edit. It opens no dialog, which is why the
  // driver's count ends at 2, one for New and one for Edit.
  page->OnCommand(CMainFrame::kCmdDelete);
  ASSERT_TRUE(PumpUntil([&] { return list.topLevelItemCount() == before; }));
  ASSERT_TRUE(other->NextStartingWith("61 ").has_value());
  EXPECT_EQ(driver.count, 2);
}

TEST_F(ManagerAdScheduleTest, AnAdSiteTypedWithItsPortIsRefusedAndTheEngineGetsItsHost) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  QPointer<CAdSitesListView> page = Select<CAdSitesListView>(Node(kNodeAdSites));
  ASSERT_NE(page, nullptr);
  ModalDriver driver([&](QWidget* modal) {
    auto* dialog = dynamic_cast<CAdSiteDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->HostEdit()->setText("http://news.lan:8080/ads/");
    dialog->accept();
    // The box says the port is no part of a site; the dialog stays for the host alone.
    EXPECT_EQ(boxes.Count(CFilterSiteDlg::kPortInSite), 1u);
    EXPECT_TRUE(dialog->isVisible());
    dialog->HostEdit()->setText("news.lan");
    // The second text has no path, yet the site must arrive with /ads/. The path of the first text
    // was kept through the refusal, and this click puts it into the list.
    dialog->AddButton()->click();
    dialog->accept();
  });
  page->OnCommand(CMainFrame::kCmdNew);
  // Waits until the handler has run and no modal window is left, so the checks below do not look
  // at a dialog that is still open.
  ASSERT_TRUE(PumpUntil([&] { return driver.count == 1 && QApplication::activeModalWidget() == nullptr; }));
  EXPECT_EQ(driver.count, 1);
  const auto added = other->NextStartingWith("59 ");
  ASSERT_TRUE(added.has_value());
  auto site = CObjectMessage::Receive<CAdSite>(*added);
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->m_host, "news.lan");
  EXPECT_EQ(site->m_urlSubstrings, (Strings{"/ads/"}));
  // One box in all: the port message was not repeated and the second accept raised no other.
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(ManagerAdScheduleTest, SetDateInMasterModeStampsTheEnginesDatabase) {
  ASSERT_NO_FATAL_FAILURE(Connect("-master"));
  QPointer<CAdDatabaseView> page = Select<CAdDatabaseView>(Node(kNodeAdDatabase));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return page->AllReceived(); }));
  ASSERT_TRUE(page->SetDateButton()->isVisibleTo(page));
  ASSERT_TRUE(page->SetDateButton()->isEnabled());
  const int64_t stamp = 1'234'567'890;
  // With the clock fixed, the dialog's proposed time is known exactly. The lambda holds its own
  // copy of the stamp.
  tz::SetWallTimeSource([=] { return stamp; });
  // The texts are copied out while the dialog is open, because it may be gone by the time they are
  // compared.
  std::string shownDate;
  std::string shownValue;
  ModalDriver driver([&](QWidget* modal) {
    auto* dialog = dynamic_cast<CAdDatabaseDateDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    shownDate = dialog->DateEdit()->text().toStdString();
    shownValue = dialog->ValueEdit()->text().toStdString();
    SavePicture(*dialog, "dialog_ad_database_date");
    dialog->accept();
  });
  page->SetDateButton()->click();
  // The real clock returns as soon as the click does, so the dialog must have taken its time by
  // then.
  tz::SetWallTimeSource(nullptr);
  ASSERT_TRUE(PumpUntil([&] { return driver.count == 1 && QApplication::activeModalWidget() == nullptr; }));
  EXPECT_EQ(driver.count, 1);
  EXPECT_EQ(shownValue, std::to_string(stamp));
  EXPECT_EQ(shownDate, CAdDatabaseDateDlg::FormatDate(stamp));
  // The sample is this same second in UTC. Only its length, 19 characters, is compared, so the
  // check does not depend on the time zone used for the text.
  EXPECT_EQ(shownDate.size(), std::string("02-13-2009-23:31:30").size());
  EXPECT_EQ(Tree().GetSession()->GetAdDatabaseTime(), static_cast<uint32_t>(stamp));
  std::optional<std::string> time;
  // The manager's write and this question travel on two connections, so early answers may still
  // hold the old time. Each round asks again and waits up to half a second.
  ASSERT_TRUE(PumpUntil([&] {
    other->SendText("67");
    time = other->NextStartingWith("66 ", 500ms);
    // The engine's text ends with a zero byte, here "66 1234567890" and then the zero. It is added
    // as a one-character string because appending the literal "\0" would add nothing.
    return time && *time == "66 " + std::to_string(stamp) + std::string(1, '\0');
  })) << (time ? *time : "none");
  SavePicture(*app->GetMainFrame(), "window_ad_database_master");
}

TEST_F(ManagerAdScheduleTest, ScheduledItemsFollowTheEnginesAnswers) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  QPointer<CSchedulerListView> page = Select<CSchedulerListView>(Node(kNodeTzschedule));
  ASSERT_NE(page, nullptr);
  QTreeWidget& list = *page->GetList();
  // Items the engine already has get time to arrive, otherwise they would be counted later as new
  // rows.
  PumpFor(300ms);
  const int before = list.topLevelItemCount();
  std::tm future{};
  // The start is 2 January 2030, 03:00 local time: tm_year counts from 1900, so it holds 130, and
  // tm_mon counts from 0. With tm_isdst at -1, mktime works out daylight saving itself. A start
  // that far ahead keeps the item from running before the test asks for it.
  future.tm_year = 2030 - 1900;
  future.tm_mon = 0;
  future.tm_mday = 2;
  future.tm_hour = 3;
  future.tm_isdst = -1;
  const int64_t start = static_cast<int64_t>(std::mktime(&future));
  // Nothing listens there: a run ends at once with its failure.
  const std::string address = "http://127.0.0.1:" + std::to_string(E2eEnvironment::FreePort()) + "/page.html";

  // The handler holds this by reference and picks its branch from it, so it has to be set before
  // each command that opens the editor.
  std::string step = "new";
  ModalDriver driver([&](QWidget* modal) {
    auto* dialog = dynamic_cast<CSchedulerItemDlg*>(modal);
    ASSERT_NE(dialog, nullptr) << step;
    CSchedulerItemTaskDlg& task = *dialog->TaskPage();
    if (step == "new") {
      task.NameEdit()->setText("e2e fetch");
      task.AddressEdit()->setText(QString::fromStdString(address));
      dialog->Tabs()->setCurrentIndex(1);
      // Both fields get the full time: one supplies the day, the other the hour. The engine's copy
      // must put them together again as exactly the same second.
      dialog->SchedulePage()->StartDate()->SetValue(start);
      dialog->SchedulePage()->StartTime()->SetValue(start);
      SavePicture(*dialog, "dialog_schedule_new");
    } else if (step == "edit") {
      dialog->Tabs()->setCurrentIndex(0);
      task.NameEdit()->setText("e2e renamed");
    } else {
      dialog->Tabs()->setCurrentIndex(0);
      EXPECT_FALSE(task.AddressEdit()->isEnabled());
      if (task.NameEdit()->text().isEmpty()) task.NameEdit()->setText("Category lists");
      // The description carries the step's name, so the record the engine sends out shows which of
      // the dialogs produced it.
      task.DescriptionEdit()->setText(QString::fromStdString(step));
    }
    dialog->accept();
    // An editor that refuses its values would stay open and hold up the test. The failure is
    // recorded and the dialog closed, so the test can go on and report it.
    if (dialog->isVisible()) {
      ADD_FAILURE() << step << ": the editor refused its values";
      dialog->reject();
    }
  });
  page->OnCommand(CMainFrame::kCmdNew);
  ASSERT_TRUE(PumpUntil([&] { return list.topLevelItemCount() == before + 1; }));
  const auto added = other->NextStartingWith("15 ");
  ASSERT_TRUE(added.has_value());
  auto item = CObjectMessage::Receive<CSchedulerItem>(*added);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->m_url, address);
  EXPECT_EQ(item->m_start, start);
  QTreeWidgetItem* row = list.findItems("e2e fetch", Qt::MatchExactly).value(0);
  ASSERT_NE(row, nullptr);
  // Column 3 says Never until the item has run, which is what the Run command below is measured
  // by.
  EXPECT_EQ(row->text(3).toStdString(), "Never");

  step = "edit";
  list.setCurrentItem(row);
  page->OnCommand(CMainFrame::kCmdEdit);
  ASSERT_TRUE(PumpUntil([&] { return row->text(0).toStdString() == "e2e renamed"; }));
  ASSERT_TRUE(other->NextStartingWith("16 ").has_value());

  page->OnCommand(CSchedulerListView::kMenuRun);
  ASSERT_TRUE(PumpUntil([&] { return row->text(3).toStdString() != "Never"; }));
  SavePicture(*app->GetMainFrame(), "window_schedule");

  page->OnCommand(CMainFrame::kCmdDelete);
  ASSERT_TRUE(PumpUntil([&] { return list.topLevelItemCount() == before; }));
  ASSERT_TRUE(other->NextStartingWith("17 ").has_value());

  // The list download: a new one first, then the same one edited.
  step = "created";
  page->OnCommand(CSchedulerListView::kMenuListDownload);
  ASSERT_TRUE(PumpUntil([&] { return list.topLevelItemCount() == before + 1; }));
  const auto download = other->NextStartingWith("15 ");
  ASSERT_TRUE(download.has_value());
  // The download arrives under the same number 15 as any new item. What tells it apart is that it
  // can be read as this record type.
  ASSERT_NE(CObjectMessage::Receive<CAutoGetSievemark>(*download), nullptr);
  step = "edited";
  page->OnCommand(CSchedulerListView::kMenuListDownload);
  std::unique_ptr<CAutoGetSievemark> changed;
  // A 16 that cannot be read as a list download leaves the pointer null, so it is passed over and
  // the wait goes on.
  ASSERT_TRUE(PumpUntil([&] {
    const auto reply = other->NextStartingWith("16 ", 100ms);
    if (reply) changed = CObjectMessage::Receive<CAutoGetSievemark>(*reply);
    return changed != nullptr;
  }));
  EXPECT_EQ(changed->m_description, "edited");
  EXPECT_EQ(list.topLevelItemCount(), before + 1);
  // Four editors so far: new, edit, created and edited. Run and Delete opened none.
  EXPECT_EQ(driver.count, 4);

  // Asked for from elsewhere (the category page's request): the tree selects the schedule,
  // and the new page edits the list download from its timer, after the switch.
  step = "asked";
  // Another page has to be showing first, or the request would find the schedule already selected
  // and the switch would go untested.
  Select<CTzOrreryView>(Node(kNodeTzmonitor));
  app->Document().UpdateAllViews(nullptr, kHintSelectListDownload, TzHintObject{});
  page = dynamic_cast<CSchedulerListView*>(app->GetMainFrame()->GetPage());
  ASSERT_NE(page, nullptr);
  // The page has changed but its editor has not opened yet: the count is still 4 and becomes 5
  // once the event loop runs.
  EXPECT_EQ(driver.count, 4);
  // The record from the previous step is dropped, otherwise the wait below would end at once with
  // the old answer.
  changed.reset();
  ASSERT_TRUE(PumpUntil([&] {
    const auto reply = other->NextStartingWith("16 ", 100ms);
    if (reply) changed = CObjectMessage::Receive<CAutoGetSievemark>(*reply);
    return changed != nullptr;
  }));
  EXPECT_EQ(changed->m_description, "asked");
  EXPECT_EQ(driver.count, 5);
}

}  // namespace
