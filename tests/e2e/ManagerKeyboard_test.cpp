// The TzManager program on an X screen of the test's own against the real engine host, its
// dialogs typed into from the keyboard in the order a user types; a second manager on a plain
// socket reads back what the engine keeps, and browsers' requests show what it does with it.
// Pictures of the windows go to the build tree's render folder.
// Qt's headers come before X11's, whose macros (KeyPress, FocusIn, None) take Qt's names.
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/records/ObjectMessage.h"
#include "common/records/Site.h"
#include "engine/proxy/records/AdSite.h"
#include "tests/e2e/ManagerOnScreen.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/LoopbackOrigin.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class ManagerKeyboardTest : public ManagerOnScreen {
 protected:
  void SetUp() override {
    ManagerOnScreen::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(StartEngine());
  }
  void TearDown() override {
    EXPECT_TRUE(EndManager()) << "the manager did not end";
    ManagerOnScreen::TearDown();
  }

  // The manager started on this engine with the page of `type` (and `sub`, a site list's
  // caption) selected, as it comes back to the page it was left on; once it has logged in.
  void StartManager(int32_t type, int32_t sub) {
    SaveEngine(type, sub);
    ASSERT_NO_FATAL_FAILURE(RunManager(Connected));
    ASSERT_TRUE(manager_start::WaitUntilLoggedIn(60s));
  }

  // Edit > New... from the keyboard in the main window, until the dialog titled `title`
  // comes (the page takes New once its list has arrived); the dialog then has the focus, as
  // a window manager gives it to a window that comes up.
  Window OpenNew(const std::string& title) {
    for (int i = 0; i < 20; ++i) {
      desk->Focus(main);
      desk->Alt(main, 'e');
      desk->Key(main, 'n');
      if (const Window dialog = screen->WaitUntilShown(title, 3s)) {
        desk->Focus(dialog);
        return dialog;
      }
      desk->Key(main, XK_Escape);
    }
    return 0;
  }
};

// In the ad site dialog, the list of parts, then the new part's field: `part` typed there
// and added with Enter.
void AddPart(XDesk& k, Window dialog, const std::string& part) {
  k.Alt(dialog, 'u');
  k.Key(dialog, XK_Tab);
  k.Type(dialog, part);
  k.Key(dialog, XK_Return);
}

// Enter adds the typed URL part while the pattern field has the focus, and is OK in every
// other field, however the part before was added.
TEST_F(ManagerKeyboardTest, EnterInTheAdSiteDialogAddsOnlyInThePatternField) {
  struct Case {
    const char* what;
    std::function<void(XDesk&, Window)> type;  // up to the Enter that should be OK
    std::string host;
    Strings strings;
    std::string description;
  };
  const Case cases[] = {
      {"Enter in Description after a part added with Enter",
       [](XDesk& k, Window d) {
         k.Type(d, "ads-a.lan");
         AddPart(k, d, "/banners/");
         k.Alt(d, 'd');
         k.Type(d, "Banners");
       },
       "ads-a.lan",
       {"/banners/"},
       "Banners"},
      {"Enter in the host after passing a button, a part typed and not added",
       [](XDesk& k, Window d) {
         AddPart(k, d, "/pop/");
         k.Type(d, "/left/");
         k.Alt(d, 'n');
         k.Type(d, "http://ads-b.lan/x/");
         k.Key(d, XK_Tab);  // Import from Favorites...
         k.Key(d, XK_Tab);  // Description
         k.Type(d, "Pop");
         k.Alt(d, 'n');
       },
       "ads-b.lan",
       {"/pop/"},
       "Pop"},
  };
  ASSERT_NO_FATAL_FAILURE(StartManager(kNodeAdSites, 0));
  int picture = 0;
  for (const Case& c : cases) {
    const Window dialog = OpenNew("Advertisement URLs");
    ASSERT_NE(dialog, 0u) << c.what;
    c.type(*desk, dialog);
    desk->Key(dialog, XK_Return);
    if (!desk->WaitUntilGone(dialog, 10s)) {
      SavePicture(dialog, "keyboard_ad_site_left_open_" + std::to_string(picture++));
      ADD_FAILURE() << c.what << ": the last Enter did not end the dialog";
      desk->Key(dialog, XK_Escape);
      ASSERT_TRUE(desk->WaitUntilGone(dialog, 10s)) << c.what;
      continue;
    }
    const auto added = other->NextStartingWith("59 ");
    ASSERT_TRUE(added.has_value()) << c.what;
    auto site = CObjectMessage::Receive<CAdSite>(*added);
    ASSERT_NE(site, nullptr) << c.what;
    EXPECT_EQ(site->m_host, c.host) << c.what;
    EXPECT_EQ(site->m_urlSubstrings, c.strings) << c.what;
    EXPECT_EQ(site->m_description, c.description) << c.what;
  }
  // OK is the default button again once the focus left the part's field.
  const Window dialog = OpenNew("Advertisement URLs");
  ASSERT_NE(dialog, 0u);
  AddPart(*desk, dialog, "/shown/");
  desk->Alt(dialog, 'd');
  desk->Type(dialog, "Ads");
  SavePicture(dialog, "keyboard_ad_site_description");
  desk->Key(dialog, XK_Escape);
  EXPECT_TRUE(desk->WaitUntilGone(dialog, 10s));
}

// A banned host typed with its port is refused with one box and the dialog stays for the host
// alone, which the engine then bans on every port.
TEST_F(ManagerKeyboardTest, ABannedSiteTypedWithItsPortIsRefusedAndTheHostIsBanned) {
  testsupport::LoopbackOrigin origin("<html>origin</html>");
  const std::string port = std::to_string(origin.Port());
  const std::string url = "http://127.0.0.1:" + port + "/page.html";
  auto status = [&] {
    const std::string answer = testsupport::GetThroughProxy(env.ProxyPort(), url);
    return answer.substr(0, answer.find("\r\n"));
  };
  EXPECT_EQ(status(), "HTTP/1.0 200 OK");
  ASSERT_NO_FATAL_FAILURE(StartManager(kNodeSiteList, orrery_strings::kCaptionBannedSites));
  const Window dialog = OpenNew("Banned Site");
  ASSERT_NE(dialog, 0u);
  desk->Type(dialog, "Local origin");
  desk->Alt(dialog, 'a');
  desk->Type(dialog, "127.0.0.1:" + port);
  const QImage before = desk->Look(desk->Root());
  desk->Key(dialog, XK_Return);
  const Window box = screen->WaitUntilShown(kBoxTitle, 10s);
  if (box == 0) {
    ADD_FAILURE() << "no box refused the port";
  } else {
    SavePicture(box, "keyboard_banned_site_port_box", before);
    ASSERT_TRUE(desk->Answer(box));
    ASSERT_TRUE(desk->IsShown(dialog)) << "the refusal ended the dialog";
    // The focus goes back to the dialog, which put it in the address.
    desk->Focus(dialog);
    desk->Key(dialog, XK_End);
    for (size_t i = 0; i < port.size() + 1; ++i) desk->Key(dialog, XK_BackSpace);
    SavePicture(dialog, "keyboard_banned_site_host");
    desk->Key(dialog, XK_Return);
  }
  ASSERT_TRUE(desk->WaitUntilGone(dialog, 10s));
  EXPECT_TRUE(screen->Shown(kBoxTitle).empty());
  const auto added = other->NextStartingWith("26 ");
  ASSERT_TRUE(added.has_value());
  auto site = CObjectMessage::Receive<CSite>(*added);
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->m_name, "Local origin");
  EXPECT_EQ(site->m_address, "127.0.0.1");
  EXPECT_TRUE(site->m_banned);
  EXPECT_EQ(status(), "HTTP/1.0 403 Forbidden");
}

}  // namespace
