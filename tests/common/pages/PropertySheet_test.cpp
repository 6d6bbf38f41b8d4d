/*
 * Runs a property sheet of three logging pages and reads the outcome from a shared log, the tab
 * widget and the buttons. MakeSheet builds the sheet and hands it the pages; the tests then mark
 * pages as modified and apply them, by a click on the button or by calling ApplyPages. The pages
 * write to the fixture's log, so the expected vectors fix which pages ran, in what order and where
 * the run stopped. The remembered page index lives in the fixture, so it outlives a deleted sheet
 * and reaches the next one.
 */
#include "common/pages/PropertySheet.h"

#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/pages/PropertyPage.h"
#include "common/pages/RememberedPage.h"

namespace {

// A page that writes down what it took, refuses while told to, and may do something of the
// test's inside its apply (as a page's box runs a loop in which anything may happen).
class LoggingPage : public CPropertyPage {
 public:
  LoggingPage(int dialogId, const char* caption, std::vector<std::string>& log)
      : CPropertyPage(dialogId, caption), m_log(log) {}

  // Logs before it returns, so a refusal leaves a line as well.
  bool OnKillActive() override {
    m_log.push_back(Caption().toStdString() + (m_valid ? " valid" : " refused"));
    return m_valid;
  }
  bool OnApply() override {
    if (m_during) {
      // The page may be gone now: nothing of it is touched.
      (*m_during)();
      // True means the page did not refuse, so a false from ApplyPages in the last test comes from
      // the sheet being gone. Nothing is logged on this path.
      return true;
    }
    // The check writes its own line, so a page that applies leaves two lines and a page that
    // refuses leaves one.
    if (!OnKillActive()) return false;
    m_log.push_back(Caption().toStdString() + " applied");
    // The base class clears the modified mark here; without this call the Apply button would stay
    // enabled after a successful apply.
    return CPropertyPage::OnApply();
  }

  bool m_valid = true;
  // Not the page's own: the page may go while it runs.
  const std::function<void()>* m_during = nullptr;

 private:
  // Borrowed, so the log must outlive the page. The fixture keeps to this by deleting the sheet in
  // TearDown, before its members go.
  std::vector<std::string>& m_log;
};

// Makes the members named below callable from the tests and lets a test bring unmodified pages
// into the apply.
class TestSheet : public CPropertySheet {
 public:
  using CPropertySheet::AddButtons;
  using CPropertySheet::AddPage;
  using CPropertySheet::CPropertySheet;
  using CPropertySheet::OpenOnRememberedPage;
  using CPropertySheet::RememberActivePage;

  bool m_allTakePart = false;

 protected:
  bool TakesPart(const CPropertyPage& page) const override {
    return m_allTakePart || CPropertySheet::TakesPart(page);
  }
};

// The object name of a button is its id in decimal. The result is null when the sheet has no such
// button.
QPushButton* Button(QWidget* sheet, int id) {
  return sheet->findChild<QPushButton*>(QString::number(id));
}

class PropertySheetTest : public ::testing::Test {
 protected:
  // Three pages; the sheet owns them.
  TestSheet& MakeSheet(bool withApply = true) {
    // A test that calls this twice must first delete the old sheet and clear m_pages, because only
    // the newest sheet is tracked.
    m_sheet = new TestSheet(m_remembered);
    for (const char* caption : {"One", "Two", "Three"}) {
      // Ids follow the number of pages held: 100, 101, 102. They start at 100 again once m_pages
      // is cleared.
      auto* page = new LoggingPage(100 + static_cast<int>(m_pages.size()), caption, m_log);
      m_pages.push_back(page);
      m_sheet->AddPage(page);
    }
    m_sheet->AddButtons(withApply, true);
    return *m_sheet;
  }
  // The QPointer is null if the test has already deleted the sheet, and deleting null does
  // nothing.
  void TearDown() override { delete m_sheet.data(); }

  CRememberedPage m_remembered;
  QPointer<TestSheet> m_sheet;
  // These pointers dangle as soon as the sheet is deleted, since the pages go with it.
  std::vector<LoggingPage*> m_pages;
  std::vector<std::string> m_log;
};

TEST(PropertyPageTest, TheModifiedMarkReportsOnlyItsChangesAndApplyClearsIt) {
  CPropertyPage page(269, "General");
  EXPECT_EQ(page.objectName(), "269") << "the page is named by its dialog id";
  EXPECT_EQ(page.GetHelpId(), 269u) << "and that is its help";
  EXPECT_EQ(page.Caption(), "General");
  EXPECT_TRUE(CPropertyPage().objectName().isEmpty()) << "a page without an id has no name";

  int reported = 0;
  page.SetModifiedHandler([&] { ++reported; });
  page.SetModified();
  page.SetModified();
  EXPECT_TRUE(page.IsModified());
  EXPECT_EQ(reported, 1) << "marking a marked page again changes nothing";
  EXPECT_TRUE(page.OnKillActive()) << "a page with nothing to check takes its values";
  EXPECT_TRUE(page.OnApply());
  EXPECT_FALSE(page.IsModified());
  // One report for setting the mark and one for clearing it.
  EXPECT_EQ(reported, 2);
}

TEST(RememberedPageTest, TheSheetOpensOnTheRememberedPageWhenItHasIt) {
  struct Case {
    int remembered;
    int pages;
    int start;
  };
  // With 3 pages the valid indexes are 0 to 2, so 3 falls back to 0, as do 5 of 2 and -1. A sheet
  // without pages gives 0 too.
  const Case cases[] = {{0, 3, 0}, {2, 3, 2}, {3, 3, 0}, {5, 2, 0}, {-1, 3, 0}, {1, 0, 0}};
  for (const Case& c : cases) {
    CRememberedPage remembered;
    EXPECT_EQ(remembered.Get(), 0) << "the first page at start";
    remembered.Set(c.remembered);
    EXPECT_EQ(remembered.StartPage(c.pages), c.start) << c.remembered << " of " << c.pages;
  }
}

TEST_F(PropertySheetTest, ItOpensWhereTheLastSheetOfItsKindWasClosed) {
  {
    TestSheet& sheet = MakeSheet();
    sheet.OpenOnRememberedPage();
    EXPECT_EQ(sheet.Tabs()->currentIndex(), 0);
    sheet.Tabs()->setCurrentIndex(2);
    sheet.RememberActivePage();
    delete m_sheet.data();
    m_pages.clear();
  }
  EXPECT_EQ(m_remembered.Get(), 2);
  TestSheet& sheet = MakeSheet();
  sheet.OpenOnRememberedPage();
  EXPECT_EQ(sheet.Tabs()->currentIndex(), 2);
  EXPECT_EQ(sheet.ActivePage(), m_pages[2]);
  EXPECT_EQ(sheet.Tabs()->tabText(1), "Two") << "each tab is named by its page's caption";
}

TEST_F(PropertySheetTest, ApplyFollowsTheModifiedMarksAndAppliesTheMarkedPagesInOrder) {
  TestSheet& sheet = MakeSheet();
  for (int id : {CPropertySheet::kOkId, CPropertySheet::kCancelId, CPropertySheet::kHelpId})
    EXPECT_NE(Button(&sheet, id), nullptr) << id;
  QPushButton* apply = Button(&sheet, CPropertySheet::kApplyId);
  ASSERT_NE(apply, nullptr);
  EXPECT_FALSE(apply->isEnabled()) << "nothing to apply yet";
  // Marked in reverse, so the log shows that the apply follows the order of the tabs and not that
  // of the marks.
  m_pages[2]->SetModified();
  m_pages[0]->SetModified();
  EXPECT_TRUE(apply->isEnabled());

  QTest::mouseClick(apply, Qt::LeftButton);
  const std::vector<std::string> applied = {"One valid", "One applied", "Three valid", "Three applied"};
  EXPECT_EQ(m_log, applied) << "the unmodified page takes no part";
  EXPECT_FALSE(apply->isEnabled()) << "every page took its values";
}

TEST_F(PropertySheetTest, ARefusingPageStopsTheApplyAndIsShown) {
  TestSheet& sheet = MakeSheet();
  // Page One is unmodified and appears in the log below only because of this flag.
  sheet.m_allTakePart = true;
  m_pages[1]->m_valid = false;
  m_pages[1]->SetModified();
  m_pages[2]->SetModified();
  EXPECT_FALSE(sheet.ApplyPages());
  const std::vector<std::string> stopped = {"One valid", "One applied", "Two refused"};
  EXPECT_EQ(m_log, stopped) << "the pages after the refusal have not applied";
  // The sheet started on tab 0, so the refusal itself brought page Two to the front.
  EXPECT_EQ(sheet.Tabs()->currentIndex(), 1);
  EXPECT_TRUE(m_pages[2]->IsModified());
  EXPECT_TRUE(Button(&sheet, CPropertySheet::kApplyId)->isEnabled());

  m_pages[1]->m_valid = true;
  m_log.clear();
  EXPECT_TRUE(sheet.ApplyPages());
  // Three pages with two lines each, page One included although its mark was not set.
  EXPECT_EQ(m_log.size(), 6u) << "every page applies when the sheet says they all take part";
}

TEST_F(PropertySheetTest, ASheetThatGoesDuringAPagesApplyIsNotTouchedAgain) {
  TestSheet& sheet = MakeSheet(false);
  EXPECT_EQ(Button(&sheet, CPropertySheet::kApplyId), nullptr) << "no Apply button unless asked for";
  for (LoggingPage* page : m_pages) page->SetModified();
  // Deleting the sheet also deletes the page whose OnApply is running, so the function object is a
  // local of the test and survives its own call.
  const std::function<void()> closeTheSheet = [this] { delete m_sheet.data(); };
  m_pages[1]->m_during = &closeTheSheet;
  // Page Three is marked as well but leaves no line: the run ends once the sheet is gone.
  EXPECT_FALSE(sheet.ApplyPages());
  EXPECT_TRUE(m_sheet.isNull());
  EXPECT_EQ(m_log, std::vector<std::string>({"One valid", "One applied"}));
}

}  // namespace
