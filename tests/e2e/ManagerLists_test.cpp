// The manager's list and form pages in the test's process against the real engine host, with
// a second manager on a plain socket: site lists, the filter pages, the requests in progress
// and the active clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TzOrrery/dialogs/SiteDlg.h"
#include "TzOrrery/frame/MainFrame.h"
#include "TzOrrery/frame/TzOrreryApp.h"
#include "TzOrrery/frame/TzOrreryTreeView.h"
#include "TzOrrery/pages/form/FiltersView.h"
#include "TzOrrery/pages/list/ActiveClientsListView.h"
#include "TzOrrery/pages/list/ApprovedSitesListView.h"
#include "TzOrrery/pages/list/BannedSitesListView.h"
#include "TzOrrery/pages/list/DontCacheSitesListView.h"
#include "TzOrrery/pages/list/RequestsListView.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/records/ObjectMessage.h"
#include "common/records/Site.h"
#include "engine/proxy/records/FilterSite.h"
#include "tests/TzOrrery/ShellTestSupport.h"
#include "tests/e2e/ManagerFixture.h"
#include "tests/support/LoopbackServer.h"

namespace {

using namespace manager_e2e;

// Gives the text of a message of type 25, which adds a site, so that a test can send it over the
// second manager's socket.
std::string SiteText(const CSite& site) {
  return CObjectMessage::Build(25, site);
}

// Without flags the site is banned; either flag clears that. For example, ("nocacheone", false,
// true) gives a don't-cache site at nocacheone.example that is not banned. No object ID is set
// here, so a test that changes or deletes an existing site must call SetObjectId first.
CSite NewSite(const std::string& name, bool approved = false, bool dontCache = false) {
  CSite site;
  site.m_name = name;
  site.m_address = name + ".example";
  site.m_approved = approved;
  site.m_dontCache = dontCache;
  site.m_banned = !approved && !dontCache;
  return site;
}

// Connects to a dotted IPv4 address, since inet_pton resolves no names. The caller owns the
// descriptor returned and must close it; on a refused connection the socket is closed here and -1
// comes back.
int Fd(const char* address, unsigned port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An origin that answers each request with its header and the first part of a long body,
// then holds the connection (and holds tunnels without answering), so that requests stay in
// progress until the test ends them.
class HoldingOrigin {
 public:
  // Port 0 lets the system pick a free port, so tests must ask Port() for the real one. The
  // handler captures this, so the object has to stay where it was built.
  HoldingOrigin() : m_server([this](int fd) { Hold(fd); }, {"127.0.0.1", 0, false, 16}) {}
  unsigned Port() const { return static_cast<unsigned>(m_server.Port()); }

 private:
  // Waits for the blank line that ends a request header, in at most 20 rounds of up to 25 ms. A
  // tunnel's client sends nothing by itself, so its connection leaves the loop after about half a
  // second with no header.
  void Hold(int fd) {
    std::string request;
    for (int i = 0; i < 20 && request.find("\r\n\r\n") == std::string::npos; ++i) {
      pollfd reading{fd, POLLIN, 0};
      if (::poll(&reading, 1, 25) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    // The answer promises 100000 bytes but carries 8192, about 8 percent, so the transfer has
    // visible progress and cannot complete.
    if (request.find("\r\n\r\n") != std::string::npos) {  // else a tunnel: held silent
      const std::string answer =
          "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n" +
          std::string(8192, 'x');
      ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    // Held until the test ends (bounded: five minutes at the most).
    for (int i = 0; i < 6000 && !m_server.Stopping(); ++i) std::this_thread::sleep_for(50ms);
  }

  testsupport::LoopbackServer m_server;
};

class ManagerListsTest : public ManagerFixture {
 protected:
  // Closing here rather than at the end of a test also covers one that a failed ASSERT left early.
  // An origin local to the test body is gone by then, so it stops while these sockets are still
  // open.
  ~ManagerListsTest() override {
    for (int fd : browsers) ::close(fd);
  }
  // The pages live in the test's own thread, so events must be pumped for rows to come or go; a
  // plain sleep would not do. The count must match exactly, not just be reached.
  bool WaitRows(const QTreeWidget& list, int rows) {
    return PumpUntil([&] { return list.topLevelItemCount() == rows; }, 10s);
  }
  std::vector<std::string> Names(const QTreeWidget& list, int column = 0) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
      texts.push_back(list.topLevelItem(i)->text(column).toStdString());
    return texts;
  }

  // Client ends of the requests sent through the proxy, kept open so that each request still has a
  // client while the test looks at it.
  std::vector<int> browsers;
};

TEST_F(ManagerListsTest, SiteListsChangeOnlyWithTheEnginesBroadcasts) {
  // An ASSERT that fails inside Connect returns only from Connect; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(Connect());
  using V = std::vector<std::string>;
  // A QPointer turns null if the page is destroyed, which can be checked after a command has run a
  // dialog's event loop.
  QPointer<CBannedSitesListView> page =
      Select<CBannedSitesListView>(Node(kNodeSiteList, orrery_strings::kCaptionBannedSites));
  ASSERT_NE(page, nullptr);
  // Later counts are relative to this one, so sites already in the list do no harm.
  const int before = page->GetList()->topLevelItemCount();

  // New: OK sends 25; the row comes with the broadcast, which the other manager hears too.
  ModalDriver driver([](QWidget* modal) {
    auto* dialog = dynamic_cast<CSiteDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    // One handler serves both dialogs: an empty name means the New dialog, a filled one the Edit
    // dialog. setText moves no focus, so the handler for leaving the name field is called by hand.
    if (dialog->NameEdit()->text().isEmpty()) {
      dialog->NameEdit()->setText("added.example");
      dialog->OnNameLeft();
    } else {
      dialog->DescriptionEdit()->setText("edited");
    }
    dialog->accept();
  });
  page->OnCommand(CMainFrame::kCmdNew);
  ASSERT_TRUE(page);
  // No events have been pumped since the command returned, so an extra row here would mean that
  // the page had inserted it itself.
  EXPECT_EQ(page->GetList()->topLevelItemCount(), before);
  ASSERT_TRUE(WaitRows(*page->GetList(), before + 1));
  // Broadcasts are numbered one above the requests that cause them: adding is sent as 25 and
  // announced as 26, changing is 26 then 27, deleting 27 then 28.
  ASSERT_TRUE(other->NextStartingWith("26 ").has_value());
  // Goes from row to ID and back to the row, which checks that the two lookups agree.
  QTreeWidgetItem* row = page->FindItemByRecord(
      page->IdOf(page->GetList()->findItems("added.example", Qt::MatchExactly).value(0)));
  ASSERT_NE(row, nullptr);
  // The driver typed only the name, yet the second column is filled too.
  EXPECT_EQ(row->text(1).toStdString(), "added.example");

  // Edit: the row changes with the broadcast.
  page->GetList()->setCurrentItem(row);
  page->OnCommand(CMainFrame::kCmdEdit);
  EXPECT_EQ(row->text(2).toStdString(), "");
  // The same row pointer is read before and after, so the change must update the row in place
  // rather than replace it.
  ASSERT_TRUE(PumpUntil([&] { return row->text(2).toStdString() == "edited"; }));
  ASSERT_TRUE(other->NextStartingWith("27 ").has_value());

  // Delete likewise.
  page->OnCommand(CMainFrame::kCmdDelete);
  ASSERT_TRUE(WaitRows(*page->GetList(), before));
  // One dialog for New and one for Edit; deleting added none.
  EXPECT_EQ(driver.count, 2);

  // The other manager's sites reach their own lists.
  other->Send(SiteText(NewSite("approvedone", true)));
  other->Send(SiteText(NewSite("nocacheone", false, true)));
  other->Send(SiteText(NewSite("bannedone")));
  // Three sites were sent, but only one of them is banned, so this page gains a single row.
  ASSERT_TRUE(WaitRows(*page->GetList(), before + 1));
  QPointer<CApprovedSitesListView> approved =
      Select<CApprovedSitesListView>(Node(kNodeSiteList, orrery_strings::kCaptionApprovedSites));
  ASSERT_NE(approved, nullptr);
  ASSERT_TRUE(
      PumpUntil([&] { return approved->GetList()->findItems("approvedone", Qt::MatchExactly).size() == 1; }));
  EXPECT_TRUE(approved->GetList()->findItems("nocacheone", Qt::MatchExactly).isEmpty());
  QPointer<CDontCacheSitesListView> dontCache =
      Select<CDontCacheSitesListView>(Node(kNodeSiteList, orrery_strings::kCaptionDontCacheSites));
  ASSERT_NE(dontCache, nullptr);
  // Compares the whole list, so the test relies on there being no don't-cache sites beforehand.
  EXPECT_EQ(Names(*dontCache->GetList()), (V{"nocacheone"}));
  SavePicture(*app->GetMainFrame(), "window_dont_cache_sites");
}

TEST_F(ManagerListsTest, AnotherManagersChangesShowWhileTheSiteDialogIsOpen) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  CTzMachineItem& node = Node(kNodeSiteList, orrery_strings::kCaptionBannedSites);
  QPointer<CBannedSitesListView> page = Select<CBannedSitesListView>(node);
  ASSERT_NE(page, nullptr);
  other->Send(SiteText(NewSite("edited")));
  other->Send(SiteText(NewSite("neighbour")));
  ASSERT_TRUE(
      PumpUntil([&] { return page->GetList()->findItems("neighbour", Qt::MatchExactly).size() == 1; }));
  QTreeWidgetItem* editedRow = page->GetList()->findItems("edited", Qt::MatchExactly).value(0);
  ASSERT_NE(editedRow, nullptr);
  // The IDs are taken now because the dialog's handler later renames one site and deletes the
  // other, after which their names no longer find them.
  const uint32_t editedId = page->IdOf(editedRow);
  const uint32_t neighbourId = page->IdOf(page->GetList()->findItems("neighbour", Qt::MatchExactly).value(0));
  page->GetList()->setCurrentItem(editedRow);

  // Runs inside the dialog's own event loop, while the Edit command has not yet returned. A failed
  // ASSERT in here leaves only this handler, not the test.
  ModalDriver driver([&](QWidget* modal) {
    auto* dialog = dynamic_cast<CSiteDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    // Add, change and delete by the other manager, the site being edited last.
    other->Send(SiteText(NewSite("arrival")));
    ASSERT_TRUE(PumpUntil(
        [&] { return page && page->GetList()->findItems("arrival", Qt::MatchExactly).size() == 1; }));
    CSite changed = NewSite("neighbour2");
    // The ID tells the engine which site to change; the name is what changes, from neighbour to
    // neighbour2.
    changed.SetObjectId(neighbourId);
    other->Send(CObjectMessage::Build(26, changed));
    ASSERT_TRUE(PumpUntil(
        [&] { return page && page->GetList()->findItems("neighbour2", Qt::MatchExactly).size() == 1; }));
    CSite gone = NewSite("edited");
    gone.SetObjectId(editedId);
    other->Send(CObjectMessage::Build(27, gone));
    ASSERT_TRUE(PumpUntil([&] { return page && page->FindItemByRecord(editedId) == nullptr; }));
    // The open dialog keeps its values although the record behind it has gone.
    EXPECT_EQ(dialog->NameEdit()->text().toStdString(), "edited");
    dialog->DescriptionEdit()->setText("too late");
    dialog->accept();
  });
  page->OnCommand(CMainFrame::kCmdEdit);
  ASSERT_TRUE(PumpUntil([&] { return driver.count == 1 && QApplication::activeModalWidget() == nullptr; }));
  EXPECT_EQ(driver.count, 1);
  EXPECT_EQ(boxes.Count(CBannedSitesListView::kNoLongerExists), 1u);
  // Nothing went to the engine: after the deletion's broadcast, no change is broadcast.
  ASSERT_TRUE(other->NextStartingWith("28 ").has_value());
  EXPECT_FALSE(other->NextStartingWith("27 ", 500ms).has_value());
  EXPECT_EQ(node.FindRecord(editedId), nullptr);
}

TEST_F(ManagerListsTest, TheGlobalFilterPageSendsTheDefaultSiteTheEngineKeeps) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  QPointer<CFiltersView> page = Select<CFiltersView>(Node(kNodeTzfilter));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return page->AllReceived(); }));
  EXPECT_EQ(page->GetDrawCount(), 1);
  const std::array<int32_t, kFilterSiteOptionCount> before = page->GetValues();
  // The option boxes can be used only while filtering is on, so it is switched on first if need
  // be.
  if (page->GetEnableFiltering() == 0) {
    page->EnableBox()->click();
    ASSERT_TRUE(PumpUntil([&] { return page->OptionBox(kOptionJavaApplets)->isEnabled(); }));
  }
  QCheckBox* box = page->OptionBox(kOptionJavaApplets);
  const bool wasOn = box->isChecked();
  box->click();
  other->SendText("59");
  std::unique_ptr<CFilterSite> kept;
  // The click and the 59 travel on different connections, so a reply may still show the old value.
  // If the box was on and the reply says on, it is dropped and asked for again; a reply that says
  // off is kept. After 20 replies the test gives up.
  for (int i = 0; i < 20 && !kept; ++i) {
    const auto reply = other->NextStartingWith("57 ");
    ASSERT_TRUE(reply.has_value());
    kept = CObjectMessage::Receive<CFilterSite>(*reply);
    if (kept && (kept->m_options[kOptionJavaApplets] == kOptionOn) == wasOn) {
      kept.reset();
      other->SendText("59");
    }
  }
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->m_options[kOptionJavaApplets], wasOn ? kOptionOff : kOptionOn);
  // Changing one option must leave its neighbours as they were.
  for (int option : {kOptionAnimations, kOptionCookies, kOptionReferrers}) {
    EXPECT_EQ(kept->m_options[option], before[option]) << option;
  }
  SavePicture(*app->GetMainFrame(), "window_filters");
}

TEST_F(ManagerListsTest, RequestsInProgressAreListedAndCancelledAndClientsAreListed) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  HoldingOrigin origin;
  QPointer<CRequestsListView> page = Select<CRequestsListView>(Node(kNodeRequests));
  ASSERT_NE(page, nullptr);
  QTreeWidget& list = *page->GetList();
  const std::string origins = "127.0.0.1:" + std::to_string(origin.Port());
  for (const std::string& request : {"GET http://" + origins + "/docs/page.html HTTP/1.0\r\n\r\n",
                                     "CONNECT " + origins + " HTTP/1.0\r\n\r\n"}) {
    const int fd = Fd("127.0.0.1", env.ProxyPort());
    ASSERT_GE(fd, 0);
    browsers.push_back(fd);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  ASSERT_TRUE(WaitRows(list, 2));
  QTreeWidgetItem* get = list.findItems("GET", Qt::MatchExactly).value(0);
  QTreeWidgetItem* tunnel = list.findItems("CONNECT", Qt::MatchExactly).value(0);
  ASSERT_TRUE(get != nullptr && tunnel != nullptr);
  EXPECT_EQ(get->text(1).toStdString(), "http");
  EXPECT_EQ(get->text(2).toStdString(), "127.0.0.1");
  EXPECT_EQ(get->text(3).toStdString(), "127.0.0.1");
  // The row can appear before any of the answer has arrived, so the progress text needs a wait of
  // its own.
  ASSERT_TRUE(PumpUntil([&] { return get->text(4).contains("% of"); })) << get->text(4).toStdString();
  EXPECT_EQ(tunnel->text(1).toStdString(), "SSL");
  // QIcon has no equality operator, so the cache keys are compared.
  EXPECT_EQ(tunnel->icon(0).cacheKey(), page->GetImage(CRequestsListView::kTunnel).cacheKey());
  SavePicture(*app->GetMainFrame(), "window_requests");

  // Cancel both: one 23 each, and the rows go with the engine's 2.
  get->setSelected(true);
  tunnel->setSelected(true);
  // One key press acts on both selected rows. Once the list is empty, get and tunnel must not be
  // used again.
  QTest::keyClick(&list, Qt::Key_Delete);
  ASSERT_TRUE(WaitRows(list, 0));

  QPointer<CActiveClientsListView> clients = Select<CActiveClientsListView>(Node(kNodeRequesters));
  ASSERT_NE(clients, nullptr);
  // Both connections come from the same address, yet they must give one row, not two.
  ASSERT_TRUE(
      PumpUntil([&] { return clients->GetList()->findItems("127.0.0.1", Qt::MatchExactly).size() == 1; }));
  SavePicture(*app->GetMainFrame(), "window_active_clients");
}

}  // namespace
