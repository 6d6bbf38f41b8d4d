// The ad database pages over a scripted engine: the global strings and what each change
// sends, the import of ad-database files written by the engine's own list and of text ad
// lists, the ad-site dialog, and pictures of each.
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TzOrrery/dialogs/AdSiteDlg.h"
#include "TzOrrery/pages/form/AdDatabaseView.h"
#include "TzOrrery/pages/list/AdSitesListView.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/records/ObjectMessage.h"
#include "common/records/RecordHandles.h"
#include "common/records/VersionText.h"
#include "engine/proxy/filters/AdSiteList.h"
#include "engine/proxy/records/AdSite.h"
#include "engine/proxy/records/AdSitesFile.h"
#include "platform/core/Clock.h"
#include "tests/TzOrrery/ShellTestSupport.h"

namespace {

using namespace shell_test;
using Strings = std::vector<std::string>;

// The description is made from the host, so "a.example" gets "a.example ads", the text the sites
// page test expects in its second column.
CAdSite MakeAdSite(uint32_t id, const std::string& host, Strings strings, bool subHttp = false) {
  CAdSite site;
  site.SetObjectId(id);
  site.m_host = host;
  site.m_description = host + " ads";
  site.m_subHttp = subHttp;
  site.m_urlSubstrings = std::move(strings);
  return site;
}

Strings ListTexts(const QListWidget& list) {
  Strings texts;
  for (int i = 0; i < list.count(); ++i) texts.push_back(list.item(i)->text().toStdString());
  return texts;
}

// Message numbers depend on the direction. From the peer, 59, 60 and 61 add, change and delete a
// site and 62 carries the global strings; from the page, 62 adds a site, 63 changes one, 66
// carries the whole list of global strings and 68 a new database date.
class AdPagesTest : public SessionPageFixture {
 protected:
  AdPagesTest() : SessionPageFixture("adpages") {}
  // The database page, filled with the engine's global strings and its sites.
  CAdDatabaseView& OpenDatabase(const Strings& globals, const std::vector<CAdSite>& sites = {}) {
    // A test may call this twice. The earlier page is destroyed first, so references to it or to
    // its controls are dead after the second call.
    delete page;
    auto* made = new CAdDatabaseView(app.Document(), &Node(kNodeAdDatabase));
    page = made;
    made->resize(640, 420);
    made->show();
    made->OnInitialUpdate();
    for (const CAdSite& site : sites) peer.SendFrame(CObjectMessage::Build(59, site));
    CAdSite global;
    global.m_urlSubstrings = globals;
    peer.SendFrame(CObjectMessage::Build(62, global));
    EXPECT_TRUE(PumpUntil([&] { return made->AllReceived(); }));
    // AllReceived turns true with the 62 alone, so the sites are waited for separately. An import
    // that ran before they arrived would take a listed host for a new one.
    EXPECT_TRUE(PumpUntil([&] { return Node(kNodeAdSites).GetRecordCount() == sites.size(); }));
    // Drops what the page sent while opening, among it its requests 65 and 61, so a test counts
    // just the frames its own steps cause.
    peer.frames.clear();
    return *made;
  }
  // The space belongs to the prefix: without it code 6 would also match frames that start with 62
  // or 66.
  std::vector<std::string> SentWith(int code) const {
    std::vector<std::string> sent;
    const std::string prefix = std::to_string(code) + ' ';
    for (const std::string& frame : peer.frames) {
      if (frame.rfind(prefix, 0) == 0) sent.push_back(frame);
    }
    return sent;
  }
  std::vector<CAdSite> SitesSent(int code) const {
    std::vector<CAdSite> sites;
    for (const std::string& frame : SentWith(code)) {
      if (auto site = CObjectMessage::Receive<CAdSite>(frame)) sites.push_back(*site);
    }
    return sites;
  }
  std::string Scratch(const std::string& name) const { return hive.Root() + "/" + name; }
  // The stream is a temporary that closes at the end of the statement, so the text is written out
  // before the import opens the path.
  void WriteText(const std::string& path, const std::string& text) const { std::ofstream(path) << text; }
  // An ".AdSites" file written by the engine's own list.
  void WriteDatabase(const std::string& path, const Strings& globals, const std::vector<CAdSite>& sites,
                     int64_t listTime) const {
    CRecordHandles handles;
    CAdSiteList list(path, nullptr, handles);
    CAdSite global;
    global.m_urlSubstrings = globals;
    list.SetDefault(global);
    for (const CAdSite& site : sites) list.Add(std::make_unique<CAdSite>(site));
    list.SetListTime(listTime);
  }
};

TEST(AdSiteTest, StringsAreSetFoundExactlyAndMergedInOrder) {
  CAdSite site;
  site.SetStrings({"/ads/", "Banner"});
  EXPECT_TRUE(site.HasString("Banner"));
  EXPECT_FALSE(site.HasString("banner"));
  EXPECT_FALSE(site.HasString("/ads"));
  // The merge appends in order and compares exactly: "banner" differs from "Banner" in case and is
  // added, "/ads/" is there already, and the second "/pop/" meets the one added by the same call,
  // so two strings grow to four.
  site.MergeStrings({"banner", "/ads/", "/pop/", "/pop/"});
  EXPECT_EQ(site.m_urlSubstrings, (Strings{"/ads/", "Banner", "banner", "/pop/"}));
  site.SetStrings({});
  EXPECT_TRUE(site.m_urlSubstrings.empty());
}

TEST(AdSitesFileTest, TheReaderReadsWhatTheListWritesAndRefusesEveryCutOfIt) {
  ScratchHive hive;
  const std::string path = hive.Root() + "/Test.AdSites";
  {
    CRecordHandles handles;
    CAdSiteList list(path, nullptr, handles);
    CAdSite global;
    global.m_urlSubstrings = {"/ads/"};
    list.SetDefault(global);
    list.Add(std::make_unique<CAdSite>(MakeAdSite(0, "ads.example", {"/b/"}, true)));
    list.SetListTime(1'000'000'000);
  }
  AdSitesContents contents;
  ASSERT_TRUE(ReadAdSitesFile(path, &contents));
  EXPECT_EQ(contents.m_listTime, 1'000'000'000);
  EXPECT_EQ(contents.m_default.m_urlSubstrings, (Strings{"/ads/"}));
  ASSERT_EQ(contents.m_sites.size(), 1u);
  EXPECT_EQ(contents.m_sites[0].m_host, "ads.example");
  EXPECT_TRUE(contents.m_sites[0].m_subHttp);
  // Reading never touches the file: no backup is taken, nothing is set aside.
  const auto size = std::filesystem::file_size(path);
  std::string bytes(size, '\0');
  std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
  // Each length from 0 to one byte short of the whole is tried, so the empty file is among the
  // refused ones. The full length is left out because the read above has covered it.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const std::string cutPath = hive.Root() + "/cut.AdSites";
    std::ofstream(cutPath, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(cut));
    // The 7 is a marker: a reader that filled the result before it noticed the missing end would
    // overwrite it.
    AdSitesContents untouched;
    untouched.m_listTime = 7;
    EXPECT_FALSE(ReadAdSitesFile(cutPath, &untouched)) << cut;
    EXPECT_EQ(untouched.m_listTime, 7);
    EXPECT_FALSE(std::filesystem::exists(cutPath + ".Bad"));
  }
  EXPECT_FALSE(ReadAdSitesFile(hive.Root() + "/none.AdSites", &contents));
}

TEST(AdSiteDlgTest, NormalizeHostKeepsTheHostAndOffersThePath) {
  struct Case {
    std::string host, newString, host2, newString2;
  };
  const Case cases[] = {
      {"ads.example", "", "ads.example", ""},
      {"http://ads.example", "", "ads.example", ""},
      {"HTTPS://ads.example/banners/x.gif", "old", "ads.example", "/banners/x.gif"},
      {"ads.example/pop/", "", "ads.example", "/pop/"},
      {"ftp://a.example/b://c/d", "", "a.example", "/b://c/d"},
      {"/only/path", "", "", "/only/path"},
  };
  for (const Case& c : cases) {
    std::string host = c.host;
    std::string newString = c.newString;
    CAdSiteDlg::NormalizeHost(&host, &newString);
    EXPECT_EQ(host, c.host2) << c.host;
    EXPECT_EQ(newString, c.newString2) << c.host;
  }
}

TEST(AdSiteDlgTest, OkWritesTheFieldsAndCancelLeavesTheSite) {
  // The dialog's constructor splits this address: it opens with the host "ads.example" and with
  // "/banners/" waiting as a new string. That is why Add starts enabled, while Remove, with no row
  // selected, does not.
  CAdSite site = MakeAdSite(5, "http://ads.example/banners/", {"/one/", "/two/"});
  {
    CAdSiteDlg dialog(site, "report@example.test");
    EXPECT_EQ(dialog.HostEdit()->text().toStdString(), "ads.example");
    EXPECT_EQ(dialog.NewStringEdit()->text().toStdString(), "/banners/");
    EXPECT_EQ(ListTexts(*dialog.StringList()), (Strings{"/one/", "/two/"}));
    EXPECT_TRUE(dialog.AddButton()->isEnabled());
    EXPECT_FALSE(dialog.RemoveButton()->isEnabled());
    dialog.show();
    dialog.activateWindow();
    // The default button follows the focus: Enter means Add while the new string is typed and OK
    // while the host is edited. Events must be processed after setFocus for the change to take
    // effect.
    dialog.NewStringEdit()->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(dialog.AddButton()->isDefault());
    dialog.AddButton()->click();
    EXPECT_TRUE(dialog.NewStringEdit()->text().isEmpty());
    EXPECT_FALSE(dialog.AddButton()->isEnabled());
    dialog.HostEdit()->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(dialog.AddButton()->isDefault());
    EXPECT_TRUE(dialog.OkButton()->isDefault());
    SavePicture(dialog, "dialog_ad_site");
    // Add was clicked before this, so the checks below prove that the dialog edits its own copy
    // and that even the split of the host stays out of the site on a cancel.
    dialog.reject();
  }
  EXPECT_EQ(site.m_host, "http://ads.example/banners/");
  EXPECT_EQ(site.m_urlSubstrings, (Strings{"/one/", "/two/"}));
  {
    CAdSiteDlg dialog(site, "report@example.test");
    // The cancelled dialog left the address in the site, so "/banners/" is offered again. Add
    // appends it to give "/one/", "/two/", "/banners/", and removing row 0 leaves the two strings
    // expected below; this list is not sorted.
    dialog.AddButton()->click();
    dialog.StringList()->setCurrentRow(0);
    dialog.RemoveButton()->click();
    dialog.SubHttpBox()->setChecked(true);
    dialog.HostEdit()->setText("");  // an empty host is taken
    dialog.accept();
  }
  EXPECT_EQ(site.m_host, "");
  EXPECT_EQ(site.m_urlSubstrings, (Strings{"/two/", "/banners/"}));
  EXPECT_TRUE(site.m_subHttp);
  EXPECT_FALSE(site.m_skipGlobals);
  EXPECT_EQ(site.GetObjectId(), 5u);
}

TEST_F(AdPagesTest, ThePageIsDrawnOnceWhenTheDefaultSiteComesAndLaterOnesAreIgnored) {
  auto* made = new CAdDatabaseView(app.Document(), &Node(kNodeAdDatabase));
  page = made;
  made->show();
  made->OnInitialUpdate();
  EXPECT_FALSE(made->isEnabled());
  EXPECT_FALSE(made->SetDateButton()->isVisibleTo(made));
  EXPECT_FALSE(made->SetDateButton()->isEnabled());
  ASSERT_TRUE(
      PumpUntil([&] { return peer.CountFrame(Text("65")) == 1 && peer.CountFrame(Text("61")) == 1; }));
  CAdSite global;
  // The strings are sent out of order and shown as "/a/", "/b/": the page sorts them for display.
  global.m_urlSubstrings = {"/b/", "/a/"};
  peer.SendFrame(CObjectMessage::Build(62, global));
  ASSERT_TRUE(PumpUntil([&] { return made->AllReceived(); }));
  EXPECT_TRUE(made->updatesEnabled());
  EXPECT_EQ(ListTexts(*made->StringList()), (Strings{"/a/", "/b/"}));
  global.m_urlSubstrings = {"/c/"};
  peer.SendFrame(CObjectMessage::Build(62, global));
  // The second hint shows that the later message has been handled. Without this wait the unchanged
  // list could just mean that the message had not arrived yet.
  ASSERT_TRUE(PumpUntil([&] { return hints.Count(kHintDefaultAdSite) == 2; }));
  EXPECT_EQ(ListTexts(*made->StringList()), (Strings{"/a/", "/b/"}));
  EXPECT_EQ(made->GetDrawCount(), 1);
  SavePicture(*made, "page_ad_database");
}

TEST_F(AdPagesTest, AddAndRemoveSendTheWholeListAndRemoveSelectsItsNeighbour) {
  CAdDatabaseView& view = OpenDatabase({"/a/", "/b/", "/c/"});
  QListWidget& list = *view.StringList();
  EXPECT_FALSE(view.AddButton()->isEnabled());
  EXPECT_FALSE(view.RemoveButton()->isEnabled());
  view.NewStringEdit()->setText("/ab/");
  EXPECT_TRUE(view.AddButton()->isEnabled());
  view.AddButton()->click();
  EXPECT_EQ(ListTexts(list), (Strings{"/a/", "/ab/", "/b/", "/c/"}));
  EXPECT_TRUE(view.NewStringEdit()->text().isEmpty());
  // Enter in the new string adds it too.
  view.NewStringEdit()->setText("/d/");
  QTest::keyClick(view.NewStringEdit(), Qt::Key_Return);
  EXPECT_EQ(ListTexts(list), (Strings{"/a/", "/ab/", "/b/", "/c/", "/d/"}));
  // The last string removed: the new last one is selected.
  list.setCurrentRow(4);
  view.RemoveButton()->click();
  // With "/d/" gone, row 3 is "/c/". Removing it leaves "/a/", "/ab/", "/b/", and the selection
  // falls to "/b/" in row 2.
  list.setCurrentRow(3);
  view.RemoveButton()->click();
  ASSERT_NE(list.currentItem(), nullptr);
  EXPECT_EQ(list.currentItem()->text().toStdString(), "/b/");
  EXPECT_TRUE(list.currentItem()->isSelected());
  // One in the middle: the one now at its place.
  list.setCurrentRow(1);
  view.RemoveButton()->click();
  EXPECT_EQ(list.currentItem()->text().toStdString(), "/b/");
  // Two additions and three removals make five messages. The first carries the four strings that
  // stood after the first addition, the last the two that remain.
  ASSERT_TRUE(PumpUntil([&] { return SentWith(66).size() == 5; }));
  const std::vector<CAdSite> sent = SitesSent(66);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].m_urlSubstrings, (Strings{"/a/", "/ab/", "/b/", "/c/"}));
  EXPECT_EQ(sent[4].m_urlSubstrings, (Strings{"/a/", "/b/"}));
  EXPECT_TRUE(sent[4].m_host.empty() && !sent[4].m_subHttp && !sent[4].m_skipGlobals);
  // The only string removed: nothing selected, Remove off.
  OpenDatabase({"/only/"});
  // The call above destroyed the first page, so view and list must not be used from here on; the
  // new page is reached through the fixture's pointer.
  CAdDatabaseView& single = static_cast<CAdDatabaseView&>(*page);
  single.StringList()->setCurrentRow(0);
  single.RemoveButton()->click();
  EXPECT_EQ(single.StringList()->count(), 0);
  EXPECT_TRUE(single.StringList()->selectedItems().isEmpty());
  EXPECT_FALSE(single.RemoveButton()->isEnabled());
}

TEST(AdTextListTest, TheGrammarReadsEntriesTokensAndContinuations) {
  using Entry = CAdDatabaseView::ImportEntry;
  struct Case {
    const char* what;
    std::string text;
    std::vector<Entry> expected;
  };
  // An entry starts with its name, up to the colon, and a closing backslash carries it on to the
  // next line. Tokens are split at spaces, not at tabs. The backslash needs no space before it:
  // "/x/\" followed by "/y/" gives two clean tokens. While an entry is open a colon starts no new
  // one, so "x:y" is a token.
  const Case cases[] = {
      {"two tokens and a continuation", "*: /a/ /b/ \\\n  /c/\n", {{"*", {"/a/", "/b/", "/c/"}}}},
      {"comments and blank lines keep an entry open",
       "# list\nads.example: /x/\\\n\n# note\n/y/\n",
       {{"ads.example", {"/x/", "/y/"}}}},
      {"a tab inside a token", "h.example: a\tb  c\n", {{"h.example", {"a\tb", "c"}}}},
      {"a name alone", "bare.example:\n", {{"bare.example", {}}}},
      {"the name is not trimmed before the colon", "spaced :x\n", {{"spaced ", {"x"}}}},
      {"lines without a colon outside an entry", "nothing here\nh: t\n", {{"h", {"t"}}}},
      {"sub-http in capitals stays a token", "h: SUB-HTTP /p/\r\n", {{"h", {"SUB-HTTP", "/p/"}}}},
      {"an open entry at the end is dropped", "h: a\nopen: b \\\n", {{"h", {"a"}}}},
      {"a colon in a continuation is a token", "h: \\\nx:y\n", {{"h", {"x:y"}}}},
  };
  for (const Case& c : cases) {
    std::vector<Entry> entries;
    ASSERT_TRUE(CAdDatabaseView::ParseTextList(c.text, &entries)) << c.what;
    ASSERT_EQ(entries.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].name, c.expected[i].name) << c.what;
      EXPECT_EQ(entries[i].tokens, c.expected[i].tokens) << c.what;
    }
  }
  // With "h: " in front the line is three bytes longer than the limit, and one such line fails the
  // whole text.
  std::vector<Entry> entries;
  EXPECT_FALSE(
      CAdDatabaseView::ParseTextList("h: " + std::string(CAdDatabaseView::kMaxLineBytes, 'x'), &entries));
  // Hosts are compared without regard to case. The last entry joins the first, which keeps its
  // place and its spelling, and "/1/" is not repeated, so four entries become three.
  const std::vector<Entry> merged = CAdDatabaseView::MergeByHost(
      {{"A.example", {"/1/"}}, {"*", {"g"}}, {"b.example", {}}, {"a.EXAMPLE", {"/2/", "/1/"}}});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].name, "A.example");
  EXPECT_EQ(merged[0].tokens, (Strings{"/1/", "/2/"}));
}

TEST_F(AdPagesTest, AnAdDatabaseFileMergesItsStringsAndSitesAndOnlyALaterDateIsSent) {
  CAdDatabaseView& view = OpenDatabase({"/a/"}, {MakeAdSite(11, "listed.example", {"/old/"})});
  session->SetAdDatabaseTime(1'000'000'000);
  const std::string path = Scratch("Folder.adsites/Corvantile.AdSites");
  std::filesystem::create_directories(Scratch("Folder.adsites"));
  // The date is one below the session's 1'000'000'000, so it must not be sent. "LISTED.example"
  // has to find the listed site despite its capitals, and the two entries for fresh.example have
  // to become a single new site.
  WriteDatabase(path, {"/a/", "/g/"},
                {MakeAdSite(0, "LISTED.example", {"/new/", "/old/"}), MakeAdSite(0, "fresh.example", {"/f/"}),
                 MakeAdSite(0, "fresh.example", {"/f2/"})},
                999'999'999);
  ASSERT_TRUE(view.ImportPath(path));
  ASSERT_TRUE(PumpUntil([&] { return SentWith(62).size() == 1 && SentWith(63).size() == 1; }));
  // Gives surplus messages time to arrive; without it the counts of exactly one below could be
  // taken too early.
  PumpFor(200ms);
  EXPECT_EQ(ListTexts(*view.StringList()), (Strings{"/a/", "/g/"}));
  ASSERT_EQ(SitesSent(66).size(), 1u);
  EXPECT_EQ(SitesSent(66)[0].m_urlSubstrings, (Strings{"/a/", "/g/"}));
  // The listed site keeps its id and its own spelling of the host. Of the file's strings just
  // "/new/" is appended, since "/old/" is there already.
  const CAdSite changed = SitesSent(63).at(0);
  EXPECT_EQ(changed.GetObjectId(), 11u);
  EXPECT_EQ(changed.m_host, "listed.example");
  EXPECT_EQ(changed.m_urlSubstrings, (Strings{"/old/", "/new/"}));
  const CAdSite added = SitesSent(62).at(0);
  EXPECT_EQ(added.m_host, "fresh.example");
  EXPECT_EQ(added.m_urlSubstrings, (Strings{"/f/", "/f2/"}));
  // In the file this site is described as "fresh.example ads"; the import leaves the description
  // out.
  EXPECT_TRUE(added.m_description.empty());
  EXPECT_TRUE(SentWith(68).empty());
  EXPECT_EQ(session->GetAdDatabaseTime(), 1'000'000'000u);
  // The file was only read.
  EXPECT_FALSE(std::filesystem::exists(path + ".Bad"));
  // A backup may be left by the list that wrote the file, so the check is that none is newer than
  // the file itself.
  EXPECT_FALSE(std::filesystem::exists(path + ".Backup") &&
               std::filesystem::last_write_time(path + ".Backup") > std::filesystem::last_write_time(path));

  // A later date goes with 68 and becomes the session's.
  peer.frames.clear();
  WriteDatabase(Scratch("later.AdSites"), {}, {}, 1'100'000'000);
  ASSERT_TRUE(view.ImportPath(Scratch("later.AdSites")));
  ASSERT_TRUE(PumpUntil([&] { return peer.CountFrame(Text("68 1100000000")) == 1; }));
  EXPECT_EQ(session->GetAdDatabaseTime(), 1'100'000'000u);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(AdPagesTest, AFileThatCannotBeReadWholeSendsNothing) {
  CAdDatabaseView& view = OpenDatabase({"/a/"});
  session->SetAdDatabaseTime(1'000'000'000);
  // The complete file has a later date, a new string and a new site, so a partial import of its
  // cut copy would show as a 68, a 66 or a 62.
  WriteDatabase(Scratch("whole.AdSites"), {"/z/"}, {MakeAdSite(0, "x.example", {"/x/"})}, 1'200'000'000);
  const auto size = std::filesystem::file_size(Scratch("whole.AdSites"));
  std::filesystem::copy_file(Scratch("whole.AdSites"), Scratch("cut.AdSites"));
  std::filesystem::resize_file(Scratch("cut.AdSites"), size - 3);
  // The first line is a good one: its string must not be sent even though the error comes after
  // it.
  WriteText(Scratch("long.txt"),
            "*: /ok/\nh: " + std::string(CAdDatabaseView::kMaxLineBytes + 1, 'x') + "\n");
  const std::string paths[] = {Scratch("missing.AdSites"), Scratch("cut.AdSites"), Scratch("missing.txt"),
                               Scratch("long.txt"), hive.Root()};
  for (const std::string& path : paths) EXPECT_FALSE(view.ImportPath(path)) << path;
  PumpFor(300ms);
  EXPECT_TRUE(peer.frames.empty());
  EXPECT_EQ(boxes.Count(CAdDatabaseView::kImportFailed), std::size(paths));
  EXPECT_EQ(ListTexts(*view.StringList()), (Strings{"/a/"}));
  EXPECT_EQ(session->GetAdDatabaseTime(), 1'000'000'000u);
}

TEST_F(AdPagesTest, ATextListSendsOneMessagePerHostAndTheGlobalStringsOnce) {
  CAdDatabaseView& view = OpenDatabase({"/a/"}, {MakeAdSite(21, "listed.example", {"/old/"})});
  WriteText(Scratch("ads.txt"),
            "# ad list\n"
            "*: /g1/ /g2/ \\\n"
            "   /g3/\n"
            "new.example: SUB-HTTP /p/\n"
            "listed.example: sub-http /old/ /more/\n"
            "bare.example:\n"
            "New.Example: skip-globals /q/\n"
            "dropped.example: /never/ \\\n");
  // The unfinished last entry is dropped and the two spellings of new.example are merged, so four
  // entries remain: the global strings, two new hosts and one listed host. Hence one 66, two 62
  // and one 63.
  ASSERT_TRUE(view.ImportPath(Scratch("ads.txt")));
  ASSERT_TRUE(PumpUntil([&] { return SentWith(62).size() == 2 && SentWith(63).size() == 1; }));
  PumpFor(200ms);
  ASSERT_EQ(SitesSent(66).size(), 1u);
  EXPECT_EQ(SitesSent(66)[0].m_urlSubstrings, (Strings{"/a/", "/g1/", "/g2/", "/g3/"}));
  const std::vector<CAdSite> added = SitesSent(62);
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].m_host, "new.example");
  // The sub-http flag comes from the first entry for this host and skip-globals from the second,
  // so the merge has to keep both. The flag words, recognised in capitals too, do not end up among
  // the strings.
  EXPECT_TRUE(added[0].m_subHttp);
  EXPECT_TRUE(added[0].m_skipGlobals);
  EXPECT_EQ(added[0].m_urlSubstrings, (Strings{"/p/", "/q/"}));
  EXPECT_EQ(added[1].m_host, "bare.example");
  EXPECT_TRUE(added[1].m_urlSubstrings.empty());
  const CAdSite changed = SitesSent(63).at(0);
  EXPECT_EQ(changed.GetObjectId(), 21u);
  EXPECT_TRUE(changed.m_subHttp);
  EXPECT_EQ(changed.m_urlSubstrings, (Strings{"/old/", "/more/"}));
  // A text list carries no date, so there is none to send.
  EXPECT_TRUE(SentWith(68).empty());
}

TEST_F(AdPagesTest, TheImportAsksInTheLastFolderAndKeepsTheNewOne) {
  CAdDatabaseView& view = OpenDatabase({});
  std::string askedFolder;
  const std::string chosen = Scratch("lists/ads.txt");
  std::filesystem::create_directories(Scratch("lists"));
  WriteText(chosen, "h.example: /x/\n");
  // The hook keeps references to locals of this test, so it has to be taken out before they go,
  // which the last line does.
  CTzShellSeams::SetOpenFileName([&](const std::string&, const std::string& folder, const std::string&) {
    askedFolder = folder;
    return chosen;
  });
  view.ImportButton()->click();
  CTzShellSeams::SetOpenFileName([&](const std::string&, const std::string& folder, const std::string&) {
    askedFolder = folder;
    // An empty name chooses no file, so the second click imports nothing and just records where
    // the dialog was asked to start.
    return std::string();
  });
  ASSERT_TRUE(PumpUntil([&] { return SentWith(62).size() == 1; }));
  EXPECT_EQ(app.Settings().GetAdImportDir(), Scratch("lists/"));
  view.ImportButton()->click();
  EXPECT_EQ(askedFolder, Scratch("lists/Corvantile.AdSites"));
  CTzShellSeams::SetOpenFileName(nullptr);
}

TEST_F(AdPagesTest, TheSitesPageFollowsTheEnginesNotices) {
  CTzMachineItem& node = Node(kNodeAdSites);
  auto* made = new CAdSitesListView(app.Document(), &node);
  page = made;
  made->resize(640, 300);
  made->show();
  made->OnInitialUpdate();
  peer.SendFrame(CObjectMessage::Build(59, MakeAdSite(31, "b.example", {"/1/"})));
  peer.SendFrame(CObjectMessage::Build(59, MakeAdSite(32, "a.example", {"/2/"})));
  ASSERT_TRUE(PumpUntil([&] { return made->GetList()->topLevelItemCount() == 2; }));
  // b.example was sent first but a.example stands on top: the rows are sorted by host.
  EXPECT_EQ(made->GetList()->topLevelItem(0)->text(0).toStdString(), "a.example");
  EXPECT_EQ(made->GetList()->topLevelItem(0)->text(1).toStdString(), "a.example ads");
  CAdSite changed = MakeAdSite(31, "b.example", {"/1/"});
  changed.m_description = "renamed";
  peer.SendFrame(CObjectMessage::Build(60, changed));
  ASSERT_TRUE(PumpUntil([&] { return made->FindItemByRecord(31)->text(1) == "renamed"; }));
  EXPECT_EQ(made->GetColumnSortKey(0), CItemListView::kSortName);
  EXPECT_EQ(made->GetColumnSortKey(1), CItemListView::kSortDescription);
  EXPECT_EQ(made->GetColumnSortKey(2), -1);
  SavePicture(*made, "page_ad_sites");
  // A deletion carries the id and the class name instead of a whole record. Site 32 goes, which
  // leaves the row of 31.
  peer.SendFrame(CObjectMessage::BuildDeletion(61, 32, "CAdSite"));
  ASSERT_TRUE(PumpUntil([&] { return made->GetList()->topLevelItemCount() == 1; }));
}

}  // namespace
