// The list and form pages over a scripted engine: rows from the engine's notices only,
// sorting and the list settings, menus, drops, the site and filter dialogs, the filter page's
// awaited replies, the requests and clients pages, and pictures of each.
#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QDragEnterEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "TzOrrery/dialogs/AdSiteDlg.h"
#include "TzOrrery/dialogs/FilterSiteDlg.h"
#include "TzOrrery/dialogs/InternetShortcut.h"
#include "TzOrrery/dialogs/RecordDialogs.h"
#include "TzOrrery/dialogs/SiteDlg.h"
#include "TzOrrery/pages/form/BlockView.h"
#include "TzOrrery/pages/form/FiltersView.h"
#include "TzOrrery/pages/form/MonitorView.h"
#include "TzOrrery/pages/list/ActiveClientsListView.h"
#include "TzOrrery/pages/list/AdSitesListView.h"
#include "TzOrrery/pages/list/ApprovedSitesListView.h"
#include "TzOrrery/pages/list/BannedSitesListView.h"
#include "TzOrrery/pages/list/DontCacheSitesListView.h"
#include "TzOrrery/pages/list/FileTypeList.h"
#include "TzOrrery/pages/list/FilterSitesListView.h"
#include "TzOrrery/pages/list/HostListView.h"
#include "TzOrrery/pages/list/RequestsListView.h"
#include "TzOrrery/pages/list/SchedulerListView.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/desktop/MenuItemList.h"
#include "common/records/ObjectMessage.h"
#include "common/records/SchedulerItem.h"
#include "common/records/Site.h"
#include "common/records/VersionText.h"
#include "engine/proxy/records/AdSite.h"
#include "engine/proxy/records/ClientConnection.h"
#include "engine/proxy/records/FilterSite.h"
#include "engine/proxy/records/HttpHeader.h"
#include "tests/TzOrrery/ShellTestSupport.h"

namespace {

using namespace shell_test;

// The two flags pick one of three kinds, and a site that is neither approved nor don't-cache
// becomes a banned one. MakeSite(5, "bee", ...) is therefore banned, while a true fifth argument
// makes an approved site that the banned page must leave out. The fields not set here keep the
// defaults of CSite, so tests that need an exception URL or a contained text set those flags
// themselves.
CSite MakeSite(uint32_t id, const std::string& name, const std::string& address,
               const std::string& description, bool approved = false, bool dontCache = false) {
  CSite site;
  site.SetObjectId(id);
  site.m_name = name;
  site.m_address = address;
  site.m_description = description;
  site.m_approved = approved;
  site.m_dontCache = dontCache;
  site.m_banned = !approved && !dontCache;
  return site;
}

// Reads the rows from top to bottom as they stand in the list, so comparing the result checks the
// sort order along with the contents. An empty list gives an empty vector, and equal texts are
// kept as separate entries.
std::vector<std::string> ColumnTexts(const QTreeWidget& list, int column) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.topLevelItemCount(); ++i)
    texts.push_back(list.topLevelItem(i)->text(column).toStdString());
  return texts;
}

// Holds at most one page made by Open at a time, and checks the traffic in both directions: the
// tests play the engine's notices through peer and read in peer.frames what the pages sent back. A
// row that appears without a notice, or a frame sent before a dialog is answered, shows up as a
// wrong count.
class ListPagesTest : public SessionPageFixture {
 protected:
  // Puts the real record dialogs behind the application's hook, so New, Edit and drops open a
  // dialog which the tests then answer. The record and the callback for its acceptance are both
  // moved on, as the dialog outlasts this call.
  ListPagesTest() : SessionPageFixture("lists") {
    app.SetRecordDialog([this](CTzMachineItem& node, std::unique_ptr<CTzObject> record,
                               CTzOrreryAppBase::RecordAccepted accepted) {
      OpenNodeRecordDialog(app, node, std::move(record), std::move(accepted));
    });
  }
  // The hook's lambda captures this fixture, so it is taken out before the fixture goes. Left in
  // place, a later request for a record dialog would run on a destroyed object.
  ~ListPagesTest() override { app.SetRecordDialog(nullptr); }
  template <class Page>
  Page& Open(CTzMachineItem& node) {
    // The page of the previous Open goes first, which makes every reference returned earlier
    // invalid. Tests that open the same node twice do it on purpose: what the second page shows
    // must come from the settings and the node's records, not from the first page.
    delete page;
    auto* made = new Page(app.Document(), &node);
    // The member is set before the page is shown and filled, so the fixture already holds the page
    // if one of the next calls runs code that looks for it.
    page = made;
    made->resize(760, 320);
    made->show();
    // The first update runs on a page that already has its size and is on the screen. Tests that
    // build a page without Open keep to the same order.
    made->OnInitialUpdate();
    return *made;
  }
  // The frames the engine received whose text begins with "<code> " (or is "<code>").
  size_t Sent(int code) const {
    // The blank after the number keeps short codes from matching longer ones: "2 " does not match
    // a frame that starts with "26 " or "23 ". A frame made of the code alone has no blank, so it
    // is compared whole.
    const std::string prefix = std::to_string(code) + ' ';
    size_t count = 0;
    for (const std::string& frame : peer.frames) {
      count += frame.rfind(prefix, 0) == 0 || frame == Text(std::to_string(code)) ? 1 : 0;
    }
    return count;
  }
  // Searches from the newest frame back. The result points into peer.frames, so it has to be read
  // before more frames arrive. Unlike Sent, it does not find a frame that is the bare code, and it
  // gives nullptr when nothing matches; the callers therefore wait for Sent to rise before they
  // dereference it.
  const std::string* LastSent(int code) const {
    const std::string prefix = std::to_string(code) + ' ';
    for (auto it = peer.frames.rbegin(); it != peer.frames.rend(); ++it) {
      if (it->rfind(prefix, 0) == 0) return &*it;
    }
    return nullptr;
  }
  // The codes depend on the direction. From the engine, 26 lists a site, 27 changes one and 28
  // removes one; to the engine, 25 adds, 26 changes and 27 deletes. SendSite(26, ...) and Sent(26)
  // are thus about two different messages.
  void SendSite(int code, const CSite& site) { peer.SendFrame(CObjectMessage::Build(code, site)); }
  // Waits for exactly this number of rows, so a list that ends up with more fails after five
  // seconds just as one with too few does.
  bool WaitRows(const QTreeWidget& list, int rows) {
    return PumpUntil([&] { return list.topLevelItemCount() == rows; }, 5s);
  }
  // The frame's page of a list node, once two more of its records (ids after `id`) have come.
  template <class Case>
  CItemListView* ShowWithTwoMoreRows(CMainFrame& frame, const Case& c, uint32_t* id) {
    CTzMachineItem& node = Node(c.type, c.caption);
    frame.SwitchPageView(node.GetType(), &node);
    auto* view = dynamic_cast<CItemListView*>(frame.GetPage());
    // Null stands both for a page that is no list page and for rows that did not come in time, so
    // the caller needs a single check.
    if (view == nullptr) return nullptr;
    // The node may already hold records of an earlier case or page, so the wait is for two more
    // than were there and not for a total of two.
    const int before = view->GetList()->topLevelItemCount();
    // The counter is raised before use and lives in the caller. Starting from 900, the first case
    // gets the records 901 and 902, the next one 903 and 904, and no id is used twice across the
    // pages of one frame.
    peer.SendFrame(c.notice(++*id));
    peer.SendFrame(c.notice(++*id));
    return WaitRows(*view->GetList(), before + 2) ? view : nullptr;
  }
};

// ---- the site dialog -------------------------------------------------------------------

TEST(SiteDlgTest, NameToAddressAndNormalisationFollowTheForm) {
  // The first four flags choose the form and its box, the texts are what is typed. An empty
  // expected means that the address field has to stay empty, not that an empty address is
  // accepted.
  struct Case {
    bool approved, dontCache, exception, contains;
    std::string name, address, expected;
  };
  const Case cases[] = {
      // A dotted name without blanks fills an empty address, normalised.
      {false, false, false, false, "www.host.example", "", "www.host.example"},
      {false, false, false, false, "http://www.host.example/path", "", "www.host.example"},
      // A blank, or a '.' only at the start, keeps the address empty.
      {false, false, false, false, "my host.example", "", ""},
      {false, false, false, false, ".example", "", ""},
      // Banned with contains text: kept as typed; without it: only the host part.
      {false, false, false, true, "n", "HTTP://ads.example/banner", "HTTP://ads.example/banner"},
      {false, false, false, false, "n", "HTTP://ads.example/banner", "ads.example"},
      // Approved with an exception URL keeps scheme and path.
      {true, false, true, false, "n", "http://ok.example/a/b", "http://ok.example/a/b"},
      {true, false, false, false, "n", "ftp://ok.example/a", "ok.example"},
      {false, true, false, false, "n", "https://nocache.example/x", "nocache.example"},
  };
  // Collects the message boxes raised while the cases run. The last line of the test wants none,
  // so a case that gets its address right but complains on the way still fails.
  BoxRecorder boxes;
  for (const Case& c : cases) {
    CSite site = MakeSite(1, "", c.address, "", c.approved, c.dontCache);
    site.m_exceptionUrl = c.exception;
    site.m_containsText = c.contains;
    // The dialog works on the caller's record and writes to it when the input is accepted, so the
    // site is declared first and outlives the dialog.
    CSiteDlg dialog(site, "");
    dialog.NameEdit()->setText(QString::fromStdString(c.name));
    dialog.OnNameLeft();
    // Cases with no address stop before accept(), since OK with an empty address would raise the
    // blank-address box and break the expectation of no boxes.
    if (!c.expected.empty()) {
      dialog.accept();
      EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.name << " " << c.address;
      EXPECT_EQ(site.m_address, c.expected) << c.name << " " << c.address;
    } else {
      EXPECT_EQ(dialog.AddressEdit()->text().toStdString(), "") << c.name;
    }
  }
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST(SiteDlgTest, BlankFieldsAndTheProtectedHostKeepTheDialogOpen) {
  BoxRecorder boxes;
  struct Case {
    std::string name, address, protectedHost;
    bool contains;
    std::string message;
  };
  const Case cases[] = {
      {"", "a.example", "", false, CSiteDlg::kNameBlank},
      {"plain", "", "", false, CSiteDlg::kAddressBlank},
      {"upd", "http://Updates.Example.invalid/x", "updates.example.invalid", false, CSiteDlg::kCannotBan},
      {"upd", "updates.example.invalid", "updates.example.invalid", true, CSiteDlg::kCannotBan},
  };
  for (const Case& c : cases) {
    // The recorder is shared by all cases, so it is emptied first; otherwise the second case would
    // count the first one's box too.
    boxes.boxes.clear();
    CSite site = MakeSite(1, "old", "old.example", "d");
    site.m_containsText = c.contains;
    // The second argument is the host that may not be banned. Its comparison has to ignore case,
    // as the third case types "Updates.Example.invalid" against "updates.example.invalid".
    CSiteDlg dialog(site, c.protectedHost);
    dialog.NameEdit()->setText(QString::fromStdString(c.name));
    dialog.AddressEdit()->setText(QString::fromStdString(c.address));
    dialog.accept();
    // An assertion and not an expectation, because the next lines read boxes[0], which does not
    // exist if nothing was reported.
    ASSERT_EQ(boxes.boxes.size(), 1u) << c.message;
    EXPECT_EQ(boxes.boxes[0].text, c.message);
    EXPECT_EQ(boxes.boxes[0].type, 0x30u);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // A refused OK writes nothing back: the name is still "old" although "plain" or "upd" was
    // typed. The caller's record changes as a whole or not at all.
    EXPECT_EQ(site.m_name, "old");
  }
  // An empty protected host protects nothing (an empty text is in every address).
  boxes.boxes.clear();
  CSite site = MakeSite(1, "", "", "");
  CSiteDlg dialog(site, "");
  dialog.NameEdit()->setText("x");
  dialog.AddressEdit()->setText("updates.example.invalid");
  dialog.accept();
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(site.m_address, "updates.example.invalid");
  // And the protected host applies only to banning.
  CSite approved = MakeSite(1, "", "", "", true);
  // The same host that was refused for a banned site goes through here, since letting it pass does
  // not cut it off.
  CSiteDlg approvedDialog(approved, "updates.example.invalid");
  approvedDialog.NameEdit()->setText("u");
  approvedDialog.AddressEdit()->setText("updates.example.invalid");
  approvedDialog.accept();
  EXPECT_EQ(approved.m_address, "updates.example.invalid");
}

// Sites match by host alone, on every port: a host typed with its port would be stored so and
// never match, so both host dialogs refuse it and keep the record as it was.
TEST(SiteHostTest, TheFilterAndAdSiteDialogsRefuseAHostWithItsPort) {
  BoxRecorder boxes;
  struct Case {
    std::string typed;
    std::string stored;  // "" when refused
  };
  const Case cases[] = {
      {"news.lan:8080", ""},    {"http://news.lan:8080/ads/x.gif", ""},
      {"10.0.0.7:81", ""},      {"http://news.lan/ads/", "news.lan"},
      {"10.0.0.7", "10.0.0.7"},
  };
  for (const Case& c : cases) {
    const bool refused = c.stored.empty();
    const QString typed = QString::fromStdString(c.typed);
    boxes.boxes.clear();
    CFilterSite filterSite;
    filterSite.m_host = "old.example";
    CFilterSiteDlg filterDialog(filterSite);
    filterDialog.DomainEdit()->setText(typed);
    filterDialog.accept();
    CAdSite adSite;
    adSite.m_host = "old.example";
    CAdSiteDlg adDialog(adSite, "report@example.test");
    adDialog.HostEdit()->setText(typed);
    adDialog.accept();
    // Each typed text goes through two dialogs, so a refusal makes two boxes, one per dialog. The
    // total is checked as well, so that no box with some other message goes unnoticed.
    EXPECT_EQ(boxes.Count(CFilterSiteDlg::kPortInSite), refused ? 2u : 0u) << c.typed;
    EXPECT_EQ(boxes.boxes.size(), refused ? 2u : 0u) << c.typed;
    EXPECT_EQ(filterDialog.result() == QDialog::Accepted, !refused) << c.typed;
    EXPECT_EQ(adDialog.result() == QDialog::Accepted, !refused) << c.typed;
    // Both records start with "old.example", a value that no case types. Finding it afterwards
    // proves that the refused dialog left the record alone.
    EXPECT_EQ(filterSite.m_host, refused ? "old.example" : c.stored) << c.typed;
    EXPECT_EQ(adSite.m_host, refused ? "old.example" : c.stored) << c.typed;
  }
}

// The site dialog refuses a host with its port in each of its three forms; an exception URL
// or a contained text is matched against whole URLs and keeps its port.
TEST(SiteHostTest, TheSiteDialogRefusesAHostWithItsPortInEachForm) {
  BoxRecorder boxes;
  enum Form { kBanned, kApproved, kDontCache };
  struct Case {
    Form form;
    bool pattern;  // contained text (banned), exception URL (approved)
    std::string typed;
    std::string stored;  // "" when refused
  };
  const Case cases[] = {
      {kBanned, false, "news.lan:8080", ""},
      {kBanned, false, "http://news.lan:8080/ads/", ""},
      {kApproved, false, "10.0.0.7:81", ""},
      {kDontCache, false, "news.lan:8080", ""},
      {kDontCache, false, "http://news.lan/x", "news.lan"},
      {kBanned, true, "news.lan:8080/ads", "news.lan:8080/ads"},
      {kApproved, true, "http://news.lan:8080/*", "http://news.lan:8080/*"},
  };
  for (const Case& c : cases) {
    boxes.boxes.clear();
    // The form follows from the record's flags: kApproved sets the first, kDontCache the second,
    // and with neither MakeSite makes a banned site.
    CSite site = MakeSite(3, "old", "old.example", "", c.form == kApproved, c.form == kDontCache);
    CSiteDlg dialog(site, "");
    dialog.NameEdit()->setText("news");
    // A pattern case ticks the box that belongs to its form: contained text for a banned site,
    // exception URL for an approved one. The don't-cache form has neither, so the table has no
    // pattern case for it.
    if (c.pattern) (c.form == kBanned ? dialog.ContainsBox() : dialog.ExceptionBox())->click();
    dialog.AddressEdit()->setText(QString::fromStdString(c.typed));
    dialog.accept();
    const bool refused = c.stored.empty();
    EXPECT_EQ(boxes.Count(CFilterSiteDlg::kPortInSite), refused ? 1u : 0u) << c.typed;
    EXPECT_EQ(boxes.boxes.size(), refused ? 1u : 0u) << c.typed;
    EXPECT_EQ(dialog.result() == QDialog::Accepted, !refused) << c.typed;
    EXPECT_EQ(site.m_address, refused ? "old.example" : c.stored) << c.typed;
    // The name "news" is valid in every case, yet it must not be stored when the address is
    // refused. Otherwise a refusal would leave a record with a new name and an old address.
    EXPECT_EQ(site.m_name, refused ? "old" : "news") << c.typed;
  }
}

TEST(SiteDlgTest, EachFormShowsItsOwnControlsAndIgnoreCaseFollowsItsBox) {
  CSite banned = MakeSite(1, "", "", "");
  CSiteDlg bannedDialog(banned, "");
  // The dialogs are not shown here, and a child of an unshown window reports isVisible() as false
  // in any case. isHidden() tells whether the control itself was hidden, which is what sets the
  // three forms apart.
  EXPECT_TRUE(bannedDialog.ExceptionBox()->isHidden());
  EXPECT_FALSE(bannedDialog.ContainsBox()->isHidden());
  // Ignoring case has a meaning only for a text that is matched as a pattern, so the box stays off
  // until the contained-text box is ticked. In the approved form the exception box plays that
  // part, and the don't-cache form hides it altogether.
  EXPECT_FALSE(bannedDialog.IgnoreCaseBox()->isEnabled());
  bannedDialog.ContainsBox()->click();
  EXPECT_TRUE(bannedDialog.IgnoreCaseBox()->isEnabled());
  EXPECT_EQ(bannedDialog.windowTitle().toStdString(), "Banned Site");

  CSite approved = MakeSite(1, "", "", "", true);
  CSiteDlg approvedDialog(approved, "");
  EXPECT_FALSE(approvedDialog.ExceptionBox()->isHidden());
  EXPECT_TRUE(approvedDialog.ContainsBox()->isHidden());
  approvedDialog.ExceptionBox()->click();
  EXPECT_TRUE(approvedDialog.IgnoreCaseBox()->isEnabled());
  EXPECT_EQ(approvedDialog.AddressLabel()->text().toStdString(), "&Address or Exception URL:");

  CSite dontCache = MakeSite(1, "", "", "", false, true);
  CSiteDlg dontCacheDialog(dontCache, "");
  EXPECT_TRUE(dontCacheDialog.IgnoreCaseBox()->isHidden());
  EXPECT_EQ(dontCacheDialog.windowTitle().toStdString(), "Don't Cache Site");
}

// Covers both ways a shortcut reaches the program: the reader on its own, then the dialog's Import
// button, which has to put the reader's result through the same address rule as typed text.
TEST(InternetShortcutTest, ReadsTheUrlWithinItsBounds) {
  ScratchHive hive;
  const std::string folder = hive.Root();
  std::filesystem::create_directories(folder);
  // Writes in binary so that the line ends reach the reader as given. The stream is a temporary
  // that closes at the end of its statement, so the file is complete before its path is returned.
  auto write = [&](const std::string& name, const std::string& text) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  // A URL line in another section does not count, and neither the plain line feeds nor the
  // carriage return at the end of the value may disturb the result.
  EXPECT_EQ(internet_shortcut::ReadUrl(
                write("a.url", "[Other]\nURL=no\n[InternetShortcut]\r\nURL=http://a.example/x\r\n")),
            "http://a.example/x");
  EXPECT_EQ(internet_shortcut::ReadUrl(write("b.url", "[InternetShortcut]\nIconIndex=1\n")), "");
  EXPECT_EQ(
      internet_shortcut::ReadUrl(write("c.url", "[InternetShortcut]\nURL=http://" + std::string(2100, 'a'))),
      "");
  // Here the URL is short and comes early, but the file is over 70000 bytes. The size alone is
  // enough for an empty result.
  EXPECT_EQ(internet_shortcut::ReadUrl(
                write("d.url", "[InternetShortcut]\nURL=http://d/\n" + std::string(70000, ';'))),
            "");
  EXPECT_EQ(internet_shortcut::TitleOf(folder + "/My Site.url"), "My Site");
  // Import starts in the home folder and fills the dialog's name and address.
  std::string askedFolder;
  const std::string shortcut =
      write("Imported Site.url", "[InternetShortcut]\nURL=http://imported.example/page\n");
  // Stands in for the file chooser: it notes the folder it was asked to start in and returns the
  // prepared shortcut. It refers to locals of this test, so it is taken out again right after the
  // click.
  CTzShellSeams::SetOpenFileName([&](const std::string&, const std::string& start, const std::string&) {
    askedFolder = start;
    return shortcut;
  });
  CSite site = MakeSite(1, "", "", "");
  CSiteDlg dialog(site, "");
  dialog.ImportButton()->click();
  CTzShellSeams::SetOpenFileName(nullptr);
  EXPECT_EQ(askedFolder, QDir::homePath().toStdString());
  EXPECT_EQ(dialog.NameEdit()->text().toStdString(), "Imported Site");
  EXPECT_EQ(dialog.AddressEdit()->text().toStdString(), "imported.example");
}

TEST(FileTypeListTest, ExtensionsAndImagesComeFromTheTypeDatabaseAndTheCache) {
  // The extension keeps its dot and its case, and is looked for in the last part of the path only:
  // the dot in "/a.dir/b" belongs to a folder and gives no extension.
  EXPECT_EQ(CFileTypeList::ExtensionOf("/a/b.HTML"), ".HTML");
  EXPECT_EQ(CFileTypeList::ExtensionOf("/a.dir/b"), "");
  EXPECT_EQ(CFileTypeList::ExtensionOf("/noext"), "");
  // No extension means no entry at all. This differs from an extension that nobody knows, such as
  // the one of "/z/file.zzqqunknown", which has an entry whose known is false.
  EXPECT_EQ(CFileTypeList::Instance().FindByUrl("/noext"), nullptr);
  const CFileTypeList::Entry* text = CFileTypeList::Instance().FindByUrl("/x/readme.txt");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->known);
  EXPECT_FALSE(text->description.empty());
  // Compares pointers, not contents: ".TXT" and ".txt" must lead to the same stored entry, so the
  // lookup ignores case and the entry is kept between calls.
  EXPECT_EQ(CFileTypeList::Instance().FindByUrl("/y/OTHER.TXT"), text);
  const CFileTypeList::Entry* unknown = CFileTypeList::Instance().FindByUrl("/z/file.zzqqunknown");
  ASSERT_NE(unknown, nullptr);
  EXPECT_FALSE(unknown->known);
}

// ---- site-list pages -------------------------------------------------------------------

TEST_F(ListPagesTest, RowsComeOnlyWithTheEnginesNoticesAndEachListShowsItsOwn) {
  CTzMachineItem& banned = Node(kNodeSiteList, orrery_strings::kCaptionBannedSites);
  auto& view = Open<CBannedSitesListView>(banned);
  // Opening the page asks the engine for the sites with one frame 24. The list is still empty at
  // this point, as the page shows what the answers bring.
  ASSERT_TRUE(PumpUntil([&] { return Sent(24) == 1; }));
  SendSite(26, MakeSite(5, "bee", "b.example", "second"));
  SendSite(26, MakeSite(6, "ant", "a.example", "first"));
  SendSite(26, MakeSite(7, "ok", "ok.example", "approved", true));
  ASSERT_TRUE(WaitRows(*view.GetList(), 2));
  // The sites came as bee, then ant, so this order shows that new rows are sorted in. The approved
  // site 7 belongs to another page and must not appear here.
  EXPECT_EQ(ColumnTexts(*view.GetList(), 0), (std::vector<std::string>{"ant", "bee"}));

  // New: the dialog's OK sends 25; the row waits for the engine's notice.
  ModalDriver driver([](QWidget* modal) {
    auto* dialog = dynamic_cast<CSiteDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->NameEdit()->setText("cow");
    dialog->AddressEdit()->setText("http://c.example/x");
    dialog->accept();
  });
  view.OnCommand(CMainFrame::kCmdNew);
  ASSERT_TRUE(PumpUntil([&] { return Sent(25) == 1; }));
  // Decodes the frame as the engine would, so the checks are on what was really sent: the address
  // cut to its host and the kind taken from the page that New was chosen on.
  const auto sent = CObjectMessage::Receive<CSite>(*LastSent(25));
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->m_address, "c.example");
  EXPECT_TRUE(sent->m_banned);
  // Gives a row that the page might add by itself time to show. Without the pause the count below
  // would also pass if the row came a moment later.
  PumpFor(100ms);
  EXPECT_EQ(view.GetList()->topLevelItemCount(), 2);
  SendSite(26, MakeSite(8, "cow", "c.example", ""));
  ASSERT_TRUE(WaitRows(*view.GetList(), 3));

  // Delete with two rows selected: two 27s, and the rows stay until the notices.
  view.GetList()->topLevelItem(0)->setSelected(true);
  view.GetList()->topLevelItem(1)->setSelected(true);
  EXPECT_FALSE(view.CanEdit());
  view.OnCommand(CMainFrame::kCmdEdit);  // refused with two rows
  // Still one dialog, the one of New. The command is refused inside the page too, and does not
  // depend on the menu item being disabled.
  EXPECT_EQ(driver.count, 1);
  view.OnCommand(CMainFrame::kCmdDelete);
  ASSERT_TRUE(PumpUntil([&] { return Sent(27) == 2; }));
  EXPECT_EQ(view.GetList()->topLevelItemCount(), 3);
  // Only record 6 is confirmed as deleted, so ant goes and bee stays although both were asked for.
  // The page follows the notice for each record and does not clear what it requested.
  peer.SendFrame(CObjectMessage::BuildDeletion(28, 6, "CSite"));
  ASSERT_TRUE(WaitRows(*view.GetList(), 2));
  EXPECT_EQ(ColumnTexts(*view.GetList(), 0), (std::vector<std::string>{"bee", "cow"}));

  // The view and its rows are gone from here on, as Open deletes the page before. The ok site
  // reached the session while the banned page was open, and the approved page finds it without a
  // new request.
  auto& approved = Open<CApprovedSitesListView>(Node(kNodeSiteList, orrery_strings::kCaptionApprovedSites));
  EXPECT_EQ(ColumnTexts(*approved.GetList(), 0), (std::vector<std::string>{"ok"}));
  auto& dontCache =
      Open<CDontCacheSitesListView>(Node(kNodeSiteList, orrery_strings::kCaptionDontCacheSites));
  EXPECT_EQ(dontCache.GetList()->topLevelItemCount(), 0);
  // Three pages have been opened and the list was asked for once. The session's records serve all
  // three site lists, so opening the second and third sends no further 24.
  EXPECT_EQ(Sent(24), 1u);
}

TEST_F(ListPagesTest, ASiteDeletedWhileItsDialogIsOpenIsNotChanged) {
  CTzMachineItem& banned = Node(kNodeSiteList, orrery_strings::kCaptionBannedSites);
  auto& view = Open<CBannedSitesListView>(banned);
  SendSite(26, MakeSite(5, "bee", "b.example", "d"));
  SendSite(26, MakeSite(6, "ant", "a.example", "d"));
  ASSERT_TRUE(WaitRows(*view.GetList(), 2));
  // The rows are sorted as ant, bee, so the second one is bee, record 5, the one that is deleted
  // below.
  view.GetList()->setCurrentItem(view.GetList()->topLevelItem(1));
  ASSERT_EQ(view.SelectedRows().size(), 1u);
  // The driver runs while events are being handled, when the page could in principle be gone. The
  // guarded pointer lets the wait below fail in that case and not read a destroyed page.
  const QPointer<CBannedSitesListView> guard(&view);
  ModalDriver driver([&](QWidget* modal) {
    auto* dialog = dynamic_cast<CSiteDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->NameEdit()->text().toStdString(), "bee");
    // Another manager renames a site and deletes the one being edited.
    SendSite(27, MakeSite(6, "ant2", "a.example", "d"));
    peer.SendFrame(CObjectMessage::BuildDeletion(28, 5, "CSite"));
    // Pumps events while the dialog is up, so both notices reach the page before the dialog is
    // answered. One row left means that the deletion has been handled.
    ASSERT_TRUE(PumpUntil([&] { return guard && guard->GetList()->topLevelItemCount() == 1; }));
    EXPECT_EQ(ColumnTexts(*guard->GetList(), 0), (std::vector<std::string>{"ant2"}));
    // The dialog holds values of its own: neither the change nor the deletion in the list alters
    // what the user sees in it.
    EXPECT_EQ(dialog->NameEdit()->text().toStdString(), "bee");
    dialog->NameEdit()->setText("bee2");
    dialog->accept();
  });
  view.OnListKey(Qt::Key_Return);
  ASSERT_TRUE(PumpUntil([&] { return driver.count == 1 && QApplication::activeModalWidget() == nullptr; }));
  EXPECT_EQ(driver.count, 1);
  // OK looks the record up again by its id, finds it gone and says so. Nothing is sent as a
  // change, since the engine would get one for a site it has already deleted.
  EXPECT_EQ(boxes.Count(CBannedSitesListView::kNoLongerExists), 1u);
  PumpFor(50ms);
  EXPECT_EQ(Sent(26), 0u);
}

// New and Edit open the site dialog and return with it open: nothing reaches the engine
// before the answer, OK sends the add or change frame, Cancel nothing; the dialog goes once
// it is answered.
TEST_F(ListPagesTest, NewAndEditReturnWithTheDialogOpenAndOnlyItsOkSends) {
  CTzMachineItem& banned = Node(kNodeSiteList, orrery_strings::kCaptionBannedSites);
  auto& view = Open<CBannedSitesListView>(banned);
  SendSite(26, MakeSite(5, "bee", "b.example", "d"));
  ASSERT_TRUE(WaitRows(*view.GetList(), 1));
  // Four cases, each command once cancelled and once confirmed. The code is the frame to watch
  // for: also in the Cancel cases, where it must not come.
  struct Case {
    int32_t command;
    bool ok;
    int code;  // what OK sends
  };
  const Case cases[] = {{CMainFrame::kCmdNew, false, 25},
                        {CMainFrame::kCmdNew, true, 25},
                        {CMainFrame::kCmdEdit, false, 26},
                        {CMainFrame::kCmdEdit, true, 26}};
  const ModalWatchdog watchdog;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.command << (c.ok ? " OK" : " Cancel"));
    // Edit needs exactly one selected row, so the row is made current again before each case.
    view.GetList()->setCurrentItem(view.GetList()->topLevelItem(0));
    // Frames add up over the cases, so each is measured against the count before it. New with OK
    // goes from 0 to 1 for code 25, and the later cases see only their own change.
    const size_t before = Sent(c.code);
    view.OnCommand(c.command);
    // The command has returned and the dialog is still open, so it is found as the active modal
    // window. The guarded pointer turns null when the dialog is deleted, which the end of the loop
    // waits for.
    const QPointer<CSiteDlg> dialog = dynamic_cast<CSiteDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    PumpFor(100ms);
    // The command alone must send nothing, even after events have run for a while.
    EXPECT_EQ(Sent(c.code), before);
    ASSERT_TRUE(dialog);
    dialog->NameEdit()->setText("cow");
    dialog->AddressEdit()->setText("c.example");
    c.ok ? dialog->accept() : dialog->reject();
    if (c.ok) {
      ASSERT_TRUE(PumpUntil([&] { return Sent(c.code) == before + 1; }));
      const auto sent = CObjectMessage::Receive<CSite>(*LastSent(c.code));
      ASSERT_NE(sent, nullptr);
      EXPECT_EQ(sent->m_name, "cow");
      // A change carries the id of the record being edited, here 5. A new site is sent with id 0,
      // and its real id comes with the engine's notice.
      EXPECT_EQ(sent->GetObjectId(), c.code == 26 ? 5u : 0u);
    } else {
      PumpFor(100ms);
      EXPECT_EQ(Sent(c.code), before);
    }
    EXPECT_TRUE(PumpUntil([&] { return dialog.isNull(); }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  // The stored record waits for the engine's notice.
  EXPECT_EQ(dynamic_cast<CSite*>(banned.FindRecord(5))->m_name, "bee");
}

// A drop of two URLs offers them one after the other: the second dialog opens only once the
// first is answered with OK (which sent the first); the drop's call returns at once.
TEST_F(ListPagesTest, TwoDroppedUrlsAreOfferedOneAfterTheOther) {
  CTzMachineItem& banned = Node(kNodeSiteList, orrery_strings::kCaptionBannedSites);
  const ModalWatchdog watchdog;
  // Counts only visible dialogs. One that was answered is hidden at once but may wait a little for
  // its deletion, and it must not be taken for an open one.
  const auto openSiteDialogs = [] {
    std::vector<CSiteDlg*> open;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* dialog = dynamic_cast<CSiteDlg*>(window); dialog != nullptr && dialog->isVisible())
        open.push_back(dialog);
    }
    return open;
  };
  banned.AddUrls({"One", "Two"}, {"http://one.example/", "http://two.example/"});
  ASSERT_EQ(openSiteDialogs().size(), 1u);
  QPointer<CSiteDlg> first = openSiteDialogs().front();
  EXPECT_EQ(first->NameEdit()->text().toStdString(), "One");
  PumpFor(100ms);
  // The second URL waits although events have run. Both dialogs at once would leave the user with
  // two modal windows for one drop.
  EXPECT_EQ(openSiteDialogs().size(), 1u);
  EXPECT_EQ(Sent(25), 0u);

  first->accept();
  ASSERT_TRUE(PumpUntil([&] { return Sent(25) == 1; }));
  EXPECT_EQ(CObjectMessage::Receive<CSite>(*LastSent(25))->m_address, "one.example");
  // Waits until the first dialog is really deleted, so that the one found next can only be that of
  // the second URL.
  ASSERT_TRUE(PumpUntil([&] { return first.isNull(); }));
  ASSERT_EQ(openSiteDialogs().size(), 1u);
  QPointer<CSiteDlg> second = openSiteDialogs().front();
  EXPECT_EQ(second->NameEdit()->text().toStdString(), "Two");
  EXPECT_EQ(QApplication::activeModalWidget(), second.data());
  second->reject();
  PumpFor(100ms);
  // Cancelling the second dialog sends nothing and leaves the first site's frame as it is; the
  // queue is then empty and no further dialog opens.
  EXPECT_EQ(Sent(25), 1u);
  EXPECT_TRUE(openSiteDialogs().empty());
}

// The session may end while a record dialog is open: as the tree view ends it (the page goes,
// then the session's dialogs are closed) or with the dialog still up and answered afterwards.
// Nothing is sent, nothing runs on the freed node, and the dialog goes.
struct SessionEndCase {
  const char* name;
  int32_t command;
  bool closeDialogs;  // the end of the connection closes the session's dialogs
};

// Called by the test library when it prints the parameter. Without it a struct of this kind would
// appear as raw bytes in listings and failure messages.
void PrintTo(const SessionEndCase& c, std::ostream* out) {
  *out << c.name;
}

class RecordDialogSessionEndTest : public ListPagesTest,
                                   public testing::WithParamInterface<SessionEndCase> {};

TEST_P(RecordDialogSessionEndTest, TheDialogGoesAndNothingIsSent) {
  const SessionEndCase& c = GetParam();
  CTzMachineItem& banned = Node(kNodeSiteList, orrery_strings::kCaptionBannedSites);
  // The page stands in a window of its own, as in the main window, which outlives it.
  QWidget window;
  window.resize(760, 320);
  // Built here and not by Open, because Open makes a page without a parent. The later steps delete
  // the page while its window stays, which needs the two apart.
  auto* view = new CBannedSitesListView(app.Document(), &banned, &window);
  page = view;
  view->resize(760, 320);
  window.show();
  view->OnInitialUpdate();
  SendSite(26, MakeSite(5, "bee", "b.example", "d"));
  ASSERT_TRUE(WaitRows(*view->GetList(), 1));
  view->GetList()->setCurrentItem(view->GetList()->topLevelItem(0));
  const ModalWatchdog watchdog;
  view->OnCommand(c.command);
  const QPointer<CSiteDlg> dialog = dynamic_cast<CSiteDlg*>(QApplication::activeModalWidget());
  ASSERT_NE(dialog, nullptr);
  // Both fields get valid values, so that the late OK is not stopped by a blank field. If anything
  // could still be sent, this input would send it.
  dialog->NameEdit()->setText("late");
  dialog->AddressEdit()->setText("late.example");
  // Counts all frames and not just 25 and 26, so that any traffic caused by ending the session
  // would be noticed at the end.
  const size_t frames = peer.frames.size();

  // The page goes before the session, whose node it shows. The dialog stays open through this, so
  // it must not depend on the page.
  delete page;
  if (c.closeDialogs) {
    session->RejectDialogs();
    EXPECT_FALSE(dialog && dialog->isVisible());
  }
  current = nullptr;
  // Frees the session together with the node that the dialog was opened for. In the two late cases
  // the dialog is still on the screen after this line, and its answer has to find out that the
  // node is gone.
  session.reset();
  if (!c.closeDialogs) {
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    dialog->accept();
  }
  // However it was answered, the dialog has to delete itself; neither the page nor the session is
  // left to do it.
  EXPECT_TRUE(PumpUntil([&] { return dialog.isNull(); }));
  PumpFor(100ms);
  EXPECT_EQ(peer.frames.size(), frames);
}

// The last argument turns the name field into the test's name, so the names have to be unique and
// made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, RecordDialogSessionEndTest,
                         testing::Values(SessionEndCase{"NewClosed", CMainFrame::kCmdNew, true},
                                         SessionEndCase{"EditClosed", CMainFrame::kCmdEdit, true},
                                         SessionEndCase{"NewAnsweredLate", CMainFrame::kCmdNew, false},
                                         SessionEndCase{"EditAnsweredLate", CMainFrame::kCmdEdit, false}),
                         [](const testing::TestParamInfo<SessionEndCase>& info) { return info.param.name; });

TEST_F(ListPagesTest, HeadersSortAndTheListSettingsSurviveTheNextOpening) {
  CTzMachineItem& banned = Node(kNodeSiteList, orrery_strings::kCaptionBannedSites);
  // A pointer and not a reference, because the page is opened a second time near the end and the
  // variable has to move to the new one.
  auto* view = &Open<CBannedSitesListView>(banned);
  // A missing ArrangeBy takes the page's default (name) and writes it.
  EXPECT_EQ(app.Settings().GetArrangeBy("Banned Sites List"), 3);
  // The names and the addresses sort in opposite directions for b and c: by name a, b, c, by
  // address c (x), a (y), b (z). Two sites share a description, so the third column needs a second
  // key.
  SendSite(26, MakeSite(5, "b", "z.example", "same"));
  SendSite(26, MakeSite(6, "a", "y.example", "same"));
  SendSite(26, MakeSite(7, "c", "x.example", "other"));
  ASSERT_TRUE(WaitRows(*view->GetList(), 3));
  auto names = [&] { return ColumnTexts(*view->GetList(), 0); };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(), (V{"a", "b", "c"}));
  // The first click on a header sorts upwards by its column, x before y before z. The second click
  // turns the order round, and the third turns it back; there is no unsorted state in between.
  view->OnHeaderClicked(1);
  EXPECT_EQ(names(), (V{"c", "a", "b"}));
  EXPECT_EQ(view->GetArrowColumn(), 1);
  EXPECT_EQ(view->GetList()->header()->sortIndicatorOrder(), Qt::AscendingOrder);
  view->OnHeaderClicked(1);
  EXPECT_EQ(names(), (V{"b", "a", "c"}));
  EXPECT_EQ(view->GetList()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  view->OnHeaderClicked(1);
  EXPECT_EQ(names(), (V{"c", "a", "b"}));
  // Another header: ascending, equal descriptions by name.
  view->OnHeaderClicked(2);
  EXPECT_EQ(names(), (V{"c", "a", "b"}));
  // The order by description, c, a, b, is the same as the last one by address, so the rows alone
  // do not prove the change. The stored value does: it was 3 for the name and is 7 for the
  // description.
  EXPECT_EQ(app.Settings().GetArrangeBy("Banned Sites List"), 7);
  EXPECT_EQ(app.Settings().GetSortReversed("Banned Sites List"), 0);
  // Arrange commands: name is there, next run is not.
  bool checked = false;
  // The state call gives two answers: whether the page has the command, and through the pointer
  // whether it is the order in use. The name order is offered but not ticked, as the list is
  // sorted by description.
  EXPECT_TRUE(view->GetListCommandState(CMainFrame::kCmdArrangeByName, &checked));
  EXPECT_FALSE(checked);
  EXPECT_FALSE(view->GetListCommandState(CMainFrame::kCmdArrangeByNextRun, &checked));
  view->OnListCommand(CMainFrame::kCmdArrangeByName);
  EXPECT_EQ(names(), (V{"a", "b", "c"}));

  // Auto Arrange off: a new row is appended.
  view->OnListCommand(CMainFrame::kCmdAutoArrange);
  EXPECT_EQ(app.Settings().GetAutoArrange("Banned Sites List"), 0);
  SendSite(26, MakeSite(8, "0first", "w.example", ""));
  // "0first" would sort before all the others. Finding it last shows that the new row was not
  // sorted in, and that the earlier rows kept their places.
  ASSERT_TRUE(WaitRows(*view->GetList(), 4));
  EXPECT_EQ(names(), (V{"a", "b", "c", "0first"}));

  // Widths and order.
  view->GetList()->header()->resizeSection(1, 123);
  // Moves the third column to the front, so the columns now stand as 2, 0, 1. The two logicalIndex
  // checks below read the first two places of that order.
  view->GetList()->header()->moveSection(2, 0);
  // Open deletes the old page and then builds the new one, so the width 123 and the column order
  // can only have come through the stored settings. The four rows come from the node's records.
  view = &Open<CBannedSitesListView>(banned);
  EXPECT_EQ(view->GetList()->header()->sectionSize(1), 123);
  EXPECT_EQ(view->GetList()->header()->logicalIndex(0), 2);
  EXPECT_EQ(view->GetList()->header()->logicalIndex(1), 0);
  EXPECT_EQ(view->GetList()->topLevelItemCount(), 4);
}

TEST_F(ListPagesTest, ContextMenusFollowTheRowsUnderThePointAndTheSelection) {
  CTzMachineItem& banned = Node(kNodeSiteList, orrery_strings::kCaptionBannedSites);
  auto& view = Open<CBannedSitesListView>(banned);
  SendSite(26, MakeSite(5, "a", "a.example", ""));
  SendSite(26, MakeSite(6, "b", "b.example", ""));
  ASSERT_TRUE(WaitRows(*view.GetList(), 2));
  QTreeWidget& list = *view.GetList();
  using V = std::vector<std::string>;

  // Keyboard, nothing focused or selected: (5, 5) of the list, New alone.
  list.setCurrentItem(nullptr);
  // The current row and the selection are separate in the list, so both are cleared. With either
  // left, the menu would belong to a row.
  list.clearSelection();
  QTreeWidgetItem* row = nullptr;
  // The call also fills in the row that the menu belongs to, here none. The point is in screen
  // coordinates, so the expected one is mapped from the viewport.
  EXPECT_EQ(view.GetMenuPoint(false, &row), list.viewport()->mapToGlobal(QPoint(5, 5)));
  EXPECT_EQ(row, nullptr);
  // The texts come in menu order, and a leading '*' marks the default item.
  EXPECT_EQ(MenuTexts([&] { view.ShowContextMenu(false); }), (V{"&New..."}));
  // One row: Edit is the default.
  list.setCurrentItem(list.topLevelItem(1));
  EXPECT_EQ(view.GetMenuPoint(false, &row),
            list.viewport()->mapToGlobal(list.visualItemRect(list.topLevelItem(1)).topLeft()));
  EXPECT_EQ(row, list.topLevelItem(1));
  EXPECT_EQ(MenuTexts([&] { view.ShowContextMenu(false); }), (V{"*&Edit", "&New...", "&Delete"}));
  // Two rows: no Edit.
  list.topLevelItem(0)->setSelected(true);
  EXPECT_EQ(MenuTexts([&] { view.ShowContextMenu(false); }), (V{"&New...", "&Delete"}));
  // Shift+F10 in the list opens it too.
  EXPECT_EQ(MenuTexts([&] { QTest::keyClick(&list, Qt::Key_F10, Qt::ShiftModifier); }),
            (V{"&New...", "&Delete"}));
  // The mouse over empty space: New alone.
  QCursor::setPos(list.viewport()->mapToGlobal(QPoint(20, list.viewport()->height() - 5)));
  EXPECT_EQ(MenuTexts([&] { view.ShowContextMenu(true); }), (V{"&New..."}));

  // A chosen command runs after the menu has closed, and the old popup goes later.
  QPointer<QMenu> first = view.GetLastMenu();
  QTimer chooser;
  // TrackItemMenu does not return until the popup closes, so a timer has to make the choice from
  // inside it. It picks the last item, here the only one, and confirms it with Return.
  QObject::connect(&chooser, &QTimer::timeout, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      menu->setActiveAction(menu->actions().back());
      QTest::keyClick(menu, Qt::Key_Return);
    }
  });
  chooser.start(5);
  EXPECT_EQ(view.TrackItemMenu(QPoint(10, 10),
                               [] {
                                 CMenuItemList items;
                                 items.AddItem(CMenuItemDesc(CBannedSitesListView::kMenuDelete,
                                                             std::string("&Delete"), 0));
                                 return items;
                               }()),
            CBannedSitesListView::kMenuDelete);
  chooser.stop();
  // The call has returned the chosen command, but nothing has been sent yet. The command comes
  // later from the event loop, once per selected row, which gives the two frames below.
  EXPECT_EQ(Sent(27), 0u);
  ASSERT_TRUE(PumpUntil([&] { return Sent(27) == 2; }));
  // Deferred deletions are carried out when control returns to the event loop, and the test has
  // none of its own running. Delivering them by hand lets the old popup be checked as gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
}

TEST_F(ListPagesTest, APageReplacedWhileItsMenuRunsClosesTheMenuAndRunsNothing) {
  QWidget window;
  auto& view = Open<CBannedSitesListView>(Node(kNodeSiteList, orrery_strings::kCaptionBannedSites));
  // The page is put into a window that outlives it, as in the main frame. The menu is then the
  // window's, and the test can still look at it after the page has been deleted.
  view.setParent(&window);
  window.resize(700, 300);
  window.show();
  SendSite(26, MakeSite(5, "a", "a.example", ""));
  ASSERT_TRUE(WaitRows(*view.GetList(), 1));
  view.GetList()->setCurrentItem(view.GetList()->topLevelItem(0));
  const QPointer<CBannedSitesListView> guard(&view);
  QPointer<QMenu> menu;
  QTimer replacer;
  QObject::connect(&replacer, &QTimer::timeout, [&] {
    auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // The timer keeps firing while the popup is open, so it acts on the first one it sees and does
    // nothing afterwards. Without this the page would be marked for deletion again and again.
    if (open == nullptr || menu) return;
    menu = open;
    // What the frame does with a replaced page.
    open->setActiveAction(open->actions().back());
    guard->deleteLater();
  });
  replacer.start(5);
  // Control stays in this call while the timer deletes the page, so afterwards the view reference
  // must not be used; the guarded pointer tells when the page is gone.
  view.ShowContextMenu(false);
  ASSERT_TRUE(PumpUntil([&] { return guard.isNull(); }));
  replacer.stop();
  ASSERT_FALSE(menu.isNull());  // the window's, not the page's
  EXPECT_FALSE(menu->isVisible());
  PumpFor(50ms);
  // The row was selected and Delete was the highlighted item, so a command that still ran would
  // have sent a 27.
  EXPECT_EQ(Sent(27), 0u);
}

TEST_F(ListPagesTest, DropsOfShortcutsAndHttpTextAreOfferedToTheNode) {
  CTzMachineItem& banned = Node(kNodeSiteList, orrery_strings::kCaptionBannedSites);
  auto& view = Open<CBannedSitesListView>(banned);
  QWidget* viewport = view.GetList()->viewport();
  const std::string path = hive.Root() + "/Dropped Site.url";
  std::ofstream(path) << "[InternetShortcut]\nURL=http://dropped.example/page\n";
  // Hands the list a drag that allows copy and move, and returns the action it would take, or
  // Qt::IgnoreAction if it refuses. Only entering is tested here; the drop itself is called on the
  // page further down.
  auto drag = [&](QMimeData& data, Qt::KeyboardModifiers modifiers) {
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(viewport, &event);
    return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
  };
  QMimeData file;
  file.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
  QMimeData text;
  text.setText("http://texted.example/x");
  QMimeData ftp;
  ftp.setText("ftp://files.example/x");
  // Without a key the drop copies, Alt makes it a move, Ctrl a copy, and Ctrl with Shift is
  // refused. Text is taken when it is an http address, so the ftp one is refused with any key.
  EXPECT_EQ(drag(file, Qt::NoModifier), Qt::CopyAction);
  EXPECT_EQ(drag(file, Qt::AltModifier), Qt::MoveAction);
  EXPECT_EQ(drag(text, Qt::ControlModifier), Qt::CopyAction);
  EXPECT_EQ(drag(text, Qt::ControlModifier | Qt::ShiftModifier), Qt::IgnoreAction);
  EXPECT_EQ(drag(ftp, Qt::NoModifier), Qt::IgnoreAction);

  std::vector<std::string> offered;
  ModalDriver driver([&](QWidget* modal) {
    auto* dialog = dynamic_cast<CSiteDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    // Joins name and address so that one comparison checks both. A shortcut file gives its file
    // name as the site's name, while plain text has no title and the URL itself becomes the name.
    offered.push_back(dialog->NameEdit()->text().toStdString() + "|" +
                      dialog->AddressEdit()->text().toStdString());
    dialog->accept();
  });
  // The drop itself: the list hands it to the page, which offers the URLs from the event loop.
  EXPECT_TRUE(view.OnDrop(file, Qt::NoModifier));
  EXPECT_TRUE(view.OnDrop(text, Qt::NoModifier));
  // A refused drop returns false and offers nothing, so the four calls lead to two dialogs and two
  // frames 25.
  EXPECT_FALSE(view.OnDrop(ftp, Qt::NoModifier));
  EXPECT_FALSE(view.OnDrop(text, Qt::ControlModifier | Qt::ShiftModifier));
  // The drops have been accepted but no dialog is open yet. The source of a real drag waits for
  // the drop to return, so a dialog inside the call would hold it up.
  EXPECT_EQ(driver.count, 0);
  ASSERT_TRUE(PumpUntil([&] { return Sent(25) == 2; }));
  // The second drop's dialog may open over the first one's.
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, (std::vector<std::string>{"Dropped Site|dropped.example",
                                               "http://texted.example/x|texted.example"}));
}

// ---- filter pages ----------------------------------------------------------------------

TEST_F(ListPagesTest, TheGlobalFilterPageWaitsForBothRepliesAndSendsTheWholeSet) {
  auto& view = Open<CFiltersView>(Node(kNodeTzfilter));
  // The page needs two answers: the options record, asked for with 59, and the filtering switch,
  // asked for with 34. Until both are there it stays disabled, so that nobody can change options
  // that are not loaded.
  ASSERT_TRUE(PumpUntil([&] { return Sent(59) == 1 && peer.CountFrame(Text("34 1EnableFiltering")) == 1; }));
  EXPECT_FALSE(view.isEnabled());
  CFilterSite global;
  // Each option gets a known value first. The 2 for animations is neither a plain on nor off here
  // and has to come back unchanged in the record that the page sends.
  global.m_options.fill(kOptionOff);
  global.m_options[kOptionAdvertisements] = kOptionOn;
  global.m_options[kOptionCookies] = kOptionOn;
  global.m_options[kOptionAnimations] = 2;
  global.SetObjectId(1);
  peer.SendFrame(CObjectMessage::Build(57, global));
  // One of the two replies is noted, yet the page stays disabled and has drawn nothing. A page
  // drawn now would show the options without knowing whether filtering is on.
  ASSERT_TRUE(PumpUntil([&] { return view.GetReceived() == 1u; }));
  EXPECT_FALSE(view.isEnabled());
  EXPECT_EQ(view.GetDrawCount(), 0);
  peer.SendText("6 1 + EnableFiltering 1");
  ASSERT_TRUE(PumpUntil([&] { return view.AllReceived(); }));
  EXPECT_TRUE(view.updatesEnabled());
  // One drawing for both replies together. The count stays at 1 to the end, so later changes do
  // not draw the whole page anew.
  EXPECT_EQ(view.GetDrawCount(), 1);
  EXPECT_TRUE(view.OptionBox(kOptionAdvertisements)->isChecked());
  EXPECT_TRUE(view.OptionBox(kOptionJavaScript)->isEnabled());
  EXPECT_TRUE(view.OptionBox(kOptionCookies)->isHidden());

  // A single click sends the complete set. The checks below cover an option changed by the click,
  // one shown and left alone, and two that must come back as they came.
  view.OptionBox(kOptionJavaScript)->click();
  ASSERT_TRUE(PumpUntil([&] { return Sent(60) == 1; }));
  const auto sent = CObjectMessage::Receive<CFilterSite>(*LastSent(60));
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->m_options[kOptionJavaScript], kOptionOn);
  EXPECT_EQ(sent->m_options[kOptionAdvertisements], kOptionOn);
  EXPECT_EQ(sent->m_options[kOptionCookies], kOptionOn);  // hidden: as it came
  EXPECT_EQ(sent->m_options[kOptionAnimations], 2);
  EXPECT_EQ(sent->m_host, "");

  // A later options record is not shown; a later switch is, and disables all but its box.
  global.m_options[kOptionAdvertisements] = kOptionOff;
  peer.SendFrame(CObjectMessage::Build(57, global));
  // Sent after the options record, so once the switch has taken effect the record before it has
  // been received as well. The box that is still ticked was therefore left alone on purpose.
  peer.SendText("6 1 + EnableFiltering 0");
  ASSERT_TRUE(PumpUntil([&] { return !view.EnableBox()->isChecked(); }));
  EXPECT_TRUE(view.OptionBox(kOptionAdvertisements)->isChecked());
  EXPECT_TRUE(view.EnableBox()->isEnabled());
  for (int option : CFilterSiteDlg::kEditedOptions) EXPECT_FALSE(view.OptionBox(option)->isEnabled());
  EXPECT_EQ(view.GetDrawCount(), 1);
  view.EnableBox()->click();
  ASSERT_TRUE(PumpUntil([&] { return peer.CountFrame(Text("35 EnableFiltering 11")) == 1; }));
  EXPECT_TRUE(view.OptionBox(kOptionVbScript)->isEnabled());
  SavePicture(view, "page_filters");
}

TEST_F(ListPagesTest, TheFilterSiteDialogStartsGreyKeepsHiddenOptionsAndNeedsADomain) {
  CFilterSite fresh;
  CFilterSiteDlg freshDialog(fresh);
  int grey = 0;
  for (int option : CFilterSiteDlg::kEditedOptions) {
    grey += freshDialog.OptionBox(option)->checkState() == Qt::PartiallyChecked ? 1 : 0;
  }
  // All nine edited options start half-checked, the state that stands for using the default, since
  // a new site has no settings of its own yet.
  EXPECT_EQ(grey, 9);
  SavePicture(freshDialog, "dialog_filter_site");
  freshDialog.accept();
  EXPECT_EQ(boxes.Count(CFilterSiteDlg::kAddressBlank), 1u);
  EXPECT_NE(freshDialog.result(), QDialog::Accepted);

  CFilterSite site;
  site.m_host = "old.example";
  // Cookies and referrers have no box in this dialog. They get two different values here, so that
  // a dialog which resets them to one fixed value would be caught.
  site.m_options[kOptionCookies] = kOptionOff;
  site.m_options[kOptionReferrers] = kOptionOn;
  CFilterSiteDlg dialog(site);
  // Scheme, path and query are cut off, but the case of the host stays as typed: "Shop.Example".
  // The scheme is recognised in capitals too.
  dialog.DomainEdit()->setText("HTTPS://Shop.Example/cart?x=1");
  dialog.OptionBox(kOptionPopupWindows)->setCheckState(Qt::Checked);
  dialog.OptionBox(kOptionJavaApplets)->setCheckState(Qt::Unchecked);
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(site.m_host, "Shop.Example");
  EXPECT_EQ(site.m_options[kOptionCookies], kOptionOff);
  EXPECT_EQ(site.m_options[kOptionReferrers], kOptionOn);
  EXPECT_EQ(site.m_options[kOptionPopupWindows], kOptionOn);
  EXPECT_EQ(site.m_options[kOptionJavaApplets], kOptionOff);
  // A box that was not touched keeps the third state and is not turned into off, which would
  // override the global setting for this site.
  EXPECT_EQ(site.m_options[kOptionVbScript], kOptionUseDefault);
}

TEST_F(ListPagesTest, FilterSitesPageSendsItsCodesAndFollowsItsHints) {
  auto& view = Open<CFilterSitesListView>(Node(kNodeSiteFilterSettings));
  // The codes of this page are its own: 55 asks for the list, 54 brings a record, 57 sends a
  // change and 58 a deletion. The site lists use 24 to 28 for the same steps.
  ASSERT_TRUE(PumpUntil([&] { return Sent(55) == 1; }));
  CFilterSite site;
  site.SetObjectId(4);
  site.m_host = "shop.example";
  site.m_description = "shop";
  site.m_options[kOptionCookies] = kOptionOn;
  peer.SendFrame(CObjectMessage::Build(54, site));
  ASSERT_TRUE(WaitRows(*view.GetList(), 1));
  view.GetList()->setCurrentItem(view.GetList()->topLevelItem(0));
  ModalDriver driver([](QWidget* modal) {
    auto* dialog = dynamic_cast<CFilterSiteDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->DescriptionEdit()->setText("changed");
    dialog->accept();
  });
  view.OpenItem(view.GetList()->topLevelItem(0));
  ASSERT_TRUE(PumpUntil([&] { return Sent(57) == 1; }));
  const auto changed = CObjectMessage::Receive<CFilterSite>(*LastSent(57));
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->GetObjectId(), 4u);
  EXPECT_EQ(changed->m_description, "changed");
  // The dialog has no cookies box, so the value can only have come from the stored record. The
  // change sent is a full copy with the edited fields replaced.
  EXPECT_EQ(changed->m_options[kOptionCookies], kOptionOn);
  // The change has been sent, but the row still shows the old description until the engine
  // confirms it.
  EXPECT_EQ(view.GetList()->topLevelItem(0)->text(1).toStdString(), "shop");
  SavePicture(view, "page_filter_sites");
  view.OnCommand(CFilterSitesListView::kMenuDelete);
  ASSERT_TRUE(PumpUntil([&] { return Sent(58) == 1; }));
}

// ---- requests and clients --------------------------------------------------------------

TEST(RequestsFormatTest, SizesAndProgress) {
  orrery_strings::RegisterManagerStrings();
  struct Case {
    uint64_t transferred, expected;
    std::string text;
  };
  // Each unit is used below 10,000 of it. 9999 stays in bytes, 10000 becomes 10KB (9.77 rounded),
  // 10240001 is just over 10000KB and becomes 10MB, and 20000MB are 19.53GB, shown as 19. An
  // expected size of 0 gives "Unknown", which also avoids a division by zero.
  const Case cases[] = {
      {0, 0, "Unknown"},
      {0, 9999, "0.0% of 9,999 bytes"},
      {5000, 10000, "50.0% of 10KB"},
      {1, 10240001, "0.0% of 10MB"},
      {3, 3, "100.0% of 3 bytes"},
      {0, 20000ull * 1048576, "0.0% of 19GB"},  // gigabytes round down
      {0, 9999ull * 1048576, "0.0% of 9,999MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(CRequestsListView::FormatProgress(c.transferred, c.expected), c.text);
}

TEST_F(ListPagesTest, RequestsShowTheirKindsAndAreCancelledPerSelectedRow) {
  auto& view = Open<CRequestsListView>(Node(kNodeRequests));
  ASSERT_TRUE(PumpUntil([&] { return Sent(1) == 1; }));
  // Builds the notice 1 for a new request. The connection id is used as the object id as well; the
  // progress record further down separates the two to see which one finds the row.
  auto request = [](uint32_t connection, const char* method, const char* scheme, const char* host,
                    const char* path, uint32_t expected) {
    CHttpHeader header;
    header.m_method = method;
    header.m_scheme = scheme;
    header.m_host = host;
    header.m_path = path;
    header.m_clientAddress = "127.0.0.1";
    header.m_expected = expected;
    header.m_connectionId = connection;
    header.SetObjectId(connection);
    return CObjectMessage::Build(1, header);
  };
  peer.SendFrame(request(11, "GET", "http://", "origin.example", "/a/page.html", 9999));
  // A tunnel has no scheme, its path is host and port, and its size is not known. It is the case
  // that has to come out as "SSL" with "Unknown" and with an icon of its own.
  peer.SendFrame(request(12, "CONNECT", "", "secure.example", "secure.example:443", 0));
  peer.SendFrame(request(13, "GET", "http://", "big.example", "/", 10240001));
  ASSERT_TRUE(WaitRows(*view.GetList(), 3));
  QTreeWidget& list = *view.GetList();
  EXPECT_EQ(ColumnTexts(list, 1), (std::vector<std::string>{"http", "SSL", "http"}));
  EXPECT_EQ(ColumnTexts(list, 3), (std::vector<std::string>{"127.0.0.1", "127.0.0.1", "127.0.0.1"}));
  EXPECT_EQ(ColumnTexts(list, 4),
            (std::vector<std::string>{"0.0% of 9,999 bytes", "Unknown", "0.0% of 10MB"}));
  // Images are compared by their cache key, which is equal for copies of the same icon. Two icons
  // that merely look alike would have different keys.
  EXPECT_EQ(list.topLevelItem(1)->icon(0).cacheKey(), view.GetImage(CRequestsListView::kTunnel).cacheKey());
  EXPECT_EQ(list.topLevelItem(2)->icon(5).cacheKey(),
            view.GetImage(view.GetStockBase() + CItemListView::kStockWebPage).cacheKey());
  // Progress changes rewrite the cell; header clicks do not reorder.
  CHttpHeader progress;
  progress.m_method = "GET";
  progress.m_scheme = "http://";
  progress.m_host = "origin.example";
  progress.m_path = "/a/page.html";
  progress.m_clientAddress = "127.0.0.1";
  progress.m_connectionId = 11;
  progress.m_expected = 9999;
  progress.m_transferred = 5000;
  // The object id 99 belongs to no row, while the connection id 11 does. The update must reach the
  // first row, so rows are found by connection. 5000 of 9999 bytes give the 50.0% awaited below.
  progress.SetObjectId(99);
  peer.SendFrame(CObjectMessage::Build(3, progress));
  ASSERT_TRUE(
      PumpUntil([&] { return list.topLevelItem(0)->text(4).toStdString() == "50.0% of 9,999 bytes"; }));
  view.OnHeaderClicked(2);
  // Sorted by host, big.example would come first. The requests stay in the order of their arrival.
  EXPECT_EQ(ColumnTexts(list, 2),
            (std::vector<std::string>{"origin.example", "secure.example", "big.example"}));

  using V = std::vector<std::string>;
  list.clearSelection();
  list.setCurrentItem(nullptr);
  // With no row selected only the two commands for all requests remain; Cancel and Copy URL need a
  // row.
  EXPECT_EQ(MenuTexts([&] { view.ShowContextMenu(false); }),
            (V{"Cancel All &Prefetch Requests", "Cancel All &Scheduled Requests"}));
  list.setCurrentItem(list.topLevelItem(0));
  EXPECT_EQ(MenuTexts([&] { view.ShowContextMenu(false); }),
            (V{"&Cancel", "Copy &URL", "Cancel All &Prefetch Requests", "Cancel All &Scheduled Requests"}));
  // The offscreen platform may have no clipboard; where it has one, the URL lands there.
  QGuiApplication::clipboard()->setText("before");
  const bool clipboard = QGuiApplication::clipboard()->text() == "before";
  view.OnCommand(CRequestsListView::kCmdCopyUrl);
  if (clipboard) {
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "http://origin.example/a/page.html");
  }
  // With a second row selected Copy URL goes, as it takes one address, while Cancel stays and
  // works on each row.
  list.topLevelItem(1)->setSelected(true);
  EXPECT_EQ(MenuTexts([&] { view.ShowContextMenu(false); }),
            (V{"&Cancel", "Cancel All &Prefetch Requests", "Cancel All &Scheduled Requests"}));
  SavePicture(view, "page_requests");
  QTest::keyClick(&list, Qt::Key_Delete);
  ASSERT_TRUE(PumpUntil([&] { return Sent(23) == 2; }));
  // The two cancel frames are requests only. A row goes when the engine reports the end with a 2,
  // as it does for connection 12 below.
  EXPECT_EQ(list.topLevelItemCount(), 3);
  CHttpHeader ended;
  ended.m_connectionId = 12;
  ended.SetObjectId(12);
  peer.SendFrame(CObjectMessage::Build(2, ended));
  ASSERT_TRUE(WaitRows(list, 2));
  view.OnCommand(CRequestsListView::kCmdCancelPrefetch);
  view.OnCommand(CRequestsListView::kCmdCancelScheduled);
  ASSERT_TRUE(PumpUntil([&] { return Sent(32) == 1 && Sent(33) == 1; }));
  // Closing the page stops the engine's updates.
  delete page;
  // The page tells the engine that it is no longer watching with a frame that is the bare code 2,
  // so the whole frame is compared.
  ASSERT_TRUE(PumpUntil([&] { return peer.CountFrame(Text("2")) == 1; }));
}

TEST_F(ListPagesTest, ActiveClientsSortByNameCreationAndLastAccess) {
  auto& view = Open<CActiveClientsListView>(Node(kNodeRequesters));
  ASSERT_TRUE(PumpUntil([&] { return Sent(3) == 1; }));
  // The prefetch flag is taken from the name, so the one record named "Prefetch" also gets the
  // image that sets it apart.
  auto client = [](uint32_t id, const char* name, int64_t created, int64_t seen) {
    CClientConnection record;
    record.SetObjectId(id);
    record.m_clientName = name;
    record.m_created = created;
    record.m_lastSeen = seen;
    record.m_prefetchClient = std::string(name) == "Prefetch" ? 1 : 0;
    return CObjectMessage::Build(7, record);
  };
  peer.SendFrame(client(1, "127.0.0.1", 1700000300, 1700000400));
  peer.SendFrame(client(2, "Prefetch", 1700000100, 1700000900));
  peer.SendFrame(client(3, "10.0.0.9", 1700000200, 1700000500));
  QTreeWidget& list = *view.GetList();
  ASSERT_TRUE(WaitRows(list, 3));
  using V = std::vector<std::string>;
  EXPECT_EQ(ColumnTexts(list, 0), (V{"Prefetch", "10.0.0.9", "127.0.0.1"}));  // by creation
  EXPECT_EQ(list.topLevelItem(0)->icon(0).cacheKey(), view.GetImage(2).cacheKey());
  EXPECT_EQ(list.topLevelItem(0)->text(1).toStdString(), CActiveClientsListView::FormatTime(1700000100));
  view.OnHeaderClicked(0);
  EXPECT_EQ(ColumnTexts(list, 0), (V{"10.0.0.9", "127.0.0.1", "Prefetch"}));
  // The second click on the name turns the order round. The next click goes to another header, and
  // that one starts upwards again.
  view.OnHeaderClicked(0);
  EXPECT_EQ(ColumnTexts(list, 0), (V{"Prefetch", "127.0.0.1", "10.0.0.9"}));
  view.OnHeaderClicked(2);
  EXPECT_EQ(ColumnTexts(list, 0), (V{"127.0.0.1", "10.0.0.9", "Prefetch"}));
  bool checked = true;
  // The page does not offer Select All at all, so the answer is false whatever the tick says.
  EXPECT_FALSE(view.GetListCommandState(CMainFrame::kCmdSelectAll, &checked));
  SavePicture(view, "page_active_clients");
  delete page;
  ASSERT_TRUE(PumpUntil([&] { return peer.CountFrame(Text("4")) == 1; }));
}

// ---- what every list page shares: the frame's commands and the list style ------------

// Every list page, with the notice that lists one of its records.
struct ListPageCase {
  const char* name;
  int32_t type;
  // Tells apart nodes of the same type. The three site lists share one type and differ by caption;
  // the other pages are found by type alone and give 0.
  uint32_t caption;
  // Makes the frame that lists a record with the given id. Each case brings its own code and
  // record class, so the shared tests need not know either.
  std::function<std::string(uint32_t id)> notice;
  // Whether the page can edit a single row; the next field tells whether it can delete rows. A
  // request can be cancelled but not edited, and an active client neither.
  bool edits;
  bool deletes;
};

// The notice `code` that lists a record of the class, filled by `fill`.
template <class Record>
std::function<std::string(uint32_t)> Notice(int code, std::function<void(Record&, const std::string&)> fill) {
  // Code and filler are captured by value, because the returned function is kept in the table long
  // after this call. Each call starts with a fresh record, so nothing carries over from one id to
  // the next.
  return [code, fill](uint32_t id) {
    Record record;
    record.SetObjectId(id);
    fill(record, std::to_string(id));
    return CObjectMessage::Build(code, record);
  };
}

std::vector<ListPageCase> EveryListPage() {
  auto site = [](bool approved, bool dontCache) {
    // The flags are copied into the inner function, which outlives the outer call. MakeSite turns
    // them into the kind, so each of the three site cases lists its record on its own page.
    return [=](uint32_t id) {
      return CObjectMessage::Build(
          26, MakeSite(id, "s" + std::to_string(id), "s.example", "", approved, dontCache));
    };
  };
  return {
      {"banned", kNodeSiteList, orrery_strings::kCaptionBannedSites, site(false, false), true, true},
      {"approved", kNodeSiteList, orrery_strings::kCaptionApprovedSites, site(true, false), true, true},
      {"don't cache", kNodeSiteList, orrery_strings::kCaptionDontCacheSites, site(false, true), true, true},
      {"filter sites", kNodeSiteFilterSettings, 0,
       Notice<CFilterSite>(54,
                           [](CFilterSite& r, const std::string& id) { r.m_host = "f" + id + ".example"; }),
       true, true},
      {"ad sites", kNodeAdSites, 0,
       Notice<CAdSite>(59, [](CAdSite& r, const std::string& id) { r.m_host = "a" + id + ".example"; }), true,
       true},
      {"schedule", kNodeTzschedule, 0,
       Notice<CSchedulerItem>(15,
                              [](CSchedulerItem& r, const std::string& id) {
                                r.m_name = "task" + id;
                                r.m_url = "http://task.example/";
                              }),
       true, true},
      // A request's row is keyed by its connection id.
      {"requests", kNodeRequests, 0,
       Notice<CHttpHeader>(1,
                           [](CHttpHeader& r, const std::string& id) {
                             r.m_method = "GET";
                             r.m_scheme = "http://";
                             r.m_host = "r.example";
                             r.m_path = "/" + id;
                             r.m_connectionId = r.GetObjectId();
                           }),
       false, true},
      {"active clients", kNodeRequesters, 0,
       Notice<CClientConnection>(
           7, [](CClientConnection& r, const std::string& id) { r.m_clientName = "client " + id; }),
       false, false},
  };
}

TEST_F(ListPagesTest, EditAndDeleteFollowTheSelectedRowsOnEveryListPage) {
  app.Settings().SetWhenStarting(2);  // the frame's own tree stays disconnected
  CMainFrame frame(app);
  // The actions belong to the frame and stay the same while its pages are switched, so they are
  // fetched once and have to follow whichever page is shown.
  QAction* edit = frame.GetCommand(CMainFrame::kCmdEdit);
  QAction* remove = frame.GetCommand(CMainFrame::kCmdDelete);
  uint32_t id = 900;
  for (const ListPageCase& c : EveryListPage()) {
    CItemListView* view = ShowWithTwoMoreRows(frame, c, &id);
    ASSERT_NE(view, nullptr) << c.name;
    QTreeWidget& list = *view->GetList();
    // The states change with the selection alone, as the frame hears of it.
    for (int selected : {0, 1, 2, 1, 0, 2}) {
      list.clearSelection();
      for (int row = 0; row < selected; ++row) list.topLevelItem(row)->setSelected(true);
      // Lets the change of selection reach the frame before the actions are read.
      QCoreApplication::processEvents();
      EXPECT_EQ(edit->isEnabled(), c.edits && selected == 1) << c.name << " with " << selected;
      EXPECT_EQ(remove->isEnabled(), c.deletes && selected >= 1) << c.name << " with " << selected;
    }
  }
  // A selected row that the engine removes takes Delete along.
  CTzMachineItem& banned = Node(kNodeSiteList, orrery_strings::kCaptionBannedSites);
  frame.SwitchPageView(banned.GetType(), &banned);
  auto* view = dynamic_cast<CItemListView*>(frame.GetPage());
  ASSERT_NE(view, nullptr);
  QTreeWidget& list = *view->GetList();
  list.clearSelection();
  // Record 901 was the first one listed in the loop, on the banned page. It is the only row
  // selected, so its removal has to leave the selection empty.
  view->FindItemByRecord(901)->setSelected(true);
  QCoreApplication::processEvents();
  EXPECT_TRUE(remove->isEnabled());
  peer.SendFrame(CObjectMessage::BuildDeletion(28, 901, "CSite"));
  // Nobody clicks here: the selection changes because the engine removed the row, and the frame
  // has to hear of that as well.
  ASSERT_TRUE(PumpUntil([&] { return !remove->isEnabled(); }, 5s));
  EXPECT_FALSE(edit->isEnabled());
}

// Grid lines, header drag, full-row selection and track select, on every list page.
TEST_F(ListPagesTest, EveryListPageDrawsAndSelectsAsTheListStyleSays) {
  app.Settings().SetWhenStarting(2);  // the frame's own tree stays disconnected
  CMainFrame frame(app);
  frame.ShowInitially();
  // Stores the style and then tells the open views to read it again. Without the notice the page
  // on the screen would keep the look it was opened with.
  auto apply = [&](int32_t style) {
    app.Settings().SetListStyle(style);
    app.Document().UpdateAllViews(nullptr, kHintListStyleChanged);
  };
  uint32_t id = 700;
  for (const ListPageCase& c : EveryListPage()) {
    // Each page is opened with the same style, so what the last case left behind does not matter.
    apply(0x30);
    CItemListView* view = ShowWithTwoMoreRows(frame, c, &id);
    ASSERT_NE(view, nullptr) << c.name;
    QTreeWidget& list = *view->GetList();
    QHeaderView& header = *list.header();
    // The colours are taken from the list's own palette, which keeps the test independent of the
    // theme it runs under.
    const QRgb base = list.palette().color(QPalette::Base).rgb();
    const QRgb grid = list.palette().color(QPalette::Mid).rgb();
    const QRect row0 = list.visualItemRect(list.topLevelItem(0));
    const QRect row1 = list.visualItemRect(list.topLevelItem(1));
    // Inside row 0's second cell, below its text; on the first column's edge below the rows.
    const QPoint cell(header.sectionViewportPosition(1) + header.sectionSize(1) / 2, row0.bottom() - 1);
    const QPoint edge(header.sectionViewportPosition(0) + header.sectionSize(0) - 1,
                      list.viewport()->height() - 3);
    // Draws the viewport afresh on each call, so the colour is that of the style and selection in
    // force at that moment.
    auto pixel = [&](const QPoint& at) { return list.viewport()->grab().toImage().pixel(at); };
    auto select0 = [&] {
      list.clearSelection();
      list.topLevelItem(0)->setSelected(true);
    };
    struct Style {
      int32_t bits;
      bool grid, drag, fullRow;
    };
    // Bit 0x01 draws the grid, 0x10 lets the headers be dragged and 0x20 selects full rows. Each
    // is tried alone, then none, then all three as 0x31, to show that they do not depend on each
    // other.
    for (const Style& style :
         {Style{0x00, false, false, false}, Style{0x01, true, false, false}, Style{0x10, false, true, false},
          Style{0x20, false, false, true}, Style{0x31, true, true, true}}) {
      apply(style.bits);
      select0();
      EXPECT_EQ(header.sectionsMovable(), style.drag) << c.name << " " << style.bits;
      // This line and the next belong together: the point has either the grid colour or the
      // background colour. Some third colour would fail one of them in either case.
      EXPECT_EQ(pixel(edge) == grid, style.grid) << c.name << " " << style.bits;
      EXPECT_EQ(pixel(edge) == base, !style.grid) << c.name << " " << style.bits;
      // Row 0 is selected, so its second cell is coloured only if the selection covers the full
      // row. The point lies below the text, so a letter is not mistaken for the highlight.
      EXPECT_EQ(pixel(cell) != base, style.fullRow) << c.name << " " << style.bits;
      if (style.bits == 0x01) SavePicture(frame, std::string("list_style_grid_") + c.name);
      // Without full-row selection only the first column takes a click.
      list.clearSelection();
      // Clicks into the second column of a row that is not selected. The click five pixels from
      // the left edge, further down, has to select the row under every style.
      QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                        QPoint(header.sectionViewportPosition(1) + 5, row1.center().y()));
      EXPECT_EQ(list.topLevelItem(1)->isSelected(), style.fullRow) << c.name << " " << style.bits;
      QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(5, row1.center().y()));
      EXPECT_TRUE(list.topLevelItem(1)->isSelected()) << c.name << " " << style.bits;
    }
    // Track select: the row under the pointer is selected, without a click.
    for (const int32_t bits : {0x20, 0x28}) {
      apply(bits);
      select0();
      QTest::mouseMove(list.viewport(), QPoint(5, row1.center().y()));
      EXPECT_EQ(list.topLevelItem(1)->isSelected(), bits == 0x28) << c.name;
      EXPECT_EQ(list.topLevelItem(0)->isSelected(), bits != 0x28) << c.name;
      // Takes the pointer back to row 0, so that the next pass again moves from one row to the
      // other.
      QTest::mouseMove(list.viewport(), QPoint(5, row0.center().y()));
    }
  }
}

// Standard opens on a double click, One Click on any click, Two Click on a click on the row
// that was already the selected one (and on a double click).
TEST_F(ListPagesTest, TheActivateModeDecidesWhichClicksOpenARow) {
  auto& view = Open<CBannedSitesListView>(Node(kNodeSiteList, orrery_strings::kCaptionBannedSites));
  SendSite(26, MakeSite(5, "a", "a.example", ""));
  SendSite(26, MakeSite(6, "b", "b.example", ""));
  QTreeWidget& list = *view.GetList();
  ASSERT_TRUE(WaitRows(list, 2));
  // Dismisses each dialog at once. Its count then tells how often a row was opened, and no dialog
  // is in the way of the next click.
  ModalDriver driver([](QWidget* modal) {
    if (auto* dialog = dynamic_cast<CSiteDlg*>(modal)) dialog->reject();
  });
  enum Action { kClickOther, kClickSelected, kDoubleClick };
  struct Case {
    int32_t style;
    Action action;
    int opens;
  };
  // The two upper bits decide: 0x30 has neither and is the standard, 0x70 adds 0x40 for one click,
  // 0xB0 adds 0x80 for two clicks. A double click opens once in each mode, also in one-click mode,
  // where its first click already opens the row.
  const Case cases[] = {
      {0x30, kClickOther, 0}, {0x30, kClickSelected, 0}, {0x30, kDoubleClick, 1},
      {0x70, kClickOther, 1}, {0x70, kClickSelected, 1}, {0x70, kDoubleClick, 1},
      {0xB0, kClickOther, 0}, {0xB0, kClickSelected, 1}, {0xB0, kDoubleClick, 1},
  };
  for (const Case& c : cases) {
    app.Settings().SetListStyle(c.style);
    app.Document().UpdateAllViews(nullptr, kHintListStyleChanged);
    list.clearSelection();
    // Row 0 is the selected one at the start of each case, so a click on it and a click on row 1
    // are the two situations that the two-click mode has to tell apart.
    list.setCurrentItem(list.topLevelItem(0));
    const QPoint other = list.visualItemRect(list.topLevelItem(1)).center();
    const QPoint selected = list.visualItemRect(list.topLevelItem(0)).center();
    const int before = driver.count;
    if (c.action == kDoubleClick) {
      // As the window system gives it: a click, then the second press as a double click.
      QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, other);
      QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, other);
      QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, other);
    } else {
      QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, c.action == kClickOther ? other : selected);
    }
    // The result is not used, since the count below decides. Cases that expect no dialog pass this
    // wait at once, and the pause after it gives an unwanted or second dialog time to open.
    PumpUntil([&] { return driver.count - before >= c.opens && !QApplication::activeModalWidget(); }, 3s);
    PumpFor(60ms);
    EXPECT_EQ(driver.count - before, c.opens) << c.style << " " << c.action;
  }
}

// ---- the host lists' order ------------------------------------------------------------

// Filter sites and ad sites share one order: column 1 by description and then host, any
// other column by host; case ignored; bit 31 turns it round.
template <class Site>
void ExpectHostOrder() {
  auto site = [](const char* host, const char* description) {
    Site made;
    made.m_host = host;
    made.m_description = description;
    return made;
  };
  const auto compare = &CHostListView<Site>::CompareSites;
  const uint32_t down = CItemListView::kDescending;
  const struct {
    Site a;
    Site b;
    // The column number, with the direction in the top bit. 1 | down thus means by description,
    // turned round.
    uint32_t param;
    int sign;
  } cases[] = {
      {site("a.example", "zz"), site("b.example", "aa"), 0, -1},
      {site("a.example", "zz"), site("b.example", "aa"), 1, 1},
      {site("a.example", "same"), site("b.example", "SAME"), 1, -1},
      {site("A.example", "x"), site("a.EXAMPLE", "y"), 0, 0},
      {site("a.example", "x"), site("b.example", "y"), 2, -1},
      {site("a.example", "zz"), site("b.example", "aa"), 1 | down, -1},
      {site("a.example", "x"), site("b.example", "x"), 0 | down, 1},
  };
  for (const auto& c : cases) {
    const int result = compare(c.a, c.b, c.param);
    // The comparison may return any positive or negative number, so only its sign is compared.
    EXPECT_EQ((result > 0) - (result < 0), c.sign)
        << c.a.m_host << "/" << c.a.m_description << " vs " << c.b.m_host << "/" << c.b.m_description
        << " param " << c.param;
  }
}

TEST(HostListView, FilterSitesAndAdSitesSortByHostOrByDescriptionThenHost) {
  ExpectHostOrder<CFilterSite>();
  ExpectHostOrder<CAdSite>();
}

// ---- pictures --------------------------------------------------------------------------

TEST_F(ListPagesTest, PicturesOfThePagesAndDialogs) {
  auto& banned = Open<CBannedSitesListView>(Node(kNodeSiteList, orrery_strings::kCaptionBannedSites));
  SendSite(26, MakeSite(5, "Ads Inc", "ads.example", "Banner ads"));
  SendSite(26, MakeSite(6, "Tracker", "track.example", "Counts visits"));
  // The approved and the don't-cache site come while the banned page is open. It keeps to its two
  // rows, and the other two pages find theirs in the node when they are opened.
  SendSite(26, MakeSite(7, "Intranet", "intranet.example", "Our own", true));
  SendSite(26, MakeSite(8, "Live Scores", "scores.example", "Changes every minute", false, true));
  ASSERT_TRUE(WaitRows(*banned.GetList(), 2));
  SavePicture(banned, "page_banned_sites");
  // Open replaces the page before, so the banned page is saved first, and each picture is taken
  // before the next page is made.
  SavePicture(Open<CApprovedSitesListView>(Node(kNodeSiteList, orrery_strings::kCaptionApprovedSites)),
              "page_approved_sites");
  SavePicture(Open<CDontCacheSitesListView>(Node(kNodeSiteList, orrery_strings::kCaptionDontCacheSites)),
              "page_dont_cache_sites");
  SavePicture(Open<CMonitorView>(Node(kNodeTzmonitor)), "page_monitor");
  SavePicture(Open<CBlockView>(Node(kNodeTzblock)), "page_block");
  for (auto [approved, dontCache, name] :
       {std::tuple{false, false, "dialog_banned_site"}, std::tuple{true, false, "dialog_approved_site"},
        std::tuple{false, true, "dialog_dont_cache_site"}}) {
    CSite site = MakeSite(1, "Ads Inc", "ads.example", "Banner ads", approved, dontCache);
    CSiteDlg dialog(site, "");
    // The dialog is shown without running it modally, so the test goes on to take the picture, and
    // the dialog closes at the end of the round.
    dialog.show();
    SavePicture(dialog, name);
  }
}

}  // namespace
