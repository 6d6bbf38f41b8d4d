// The TzManager program on an X screen of the test's own against the real engine host, its
// dialogs typed into from the keyboard in the order a user types; a second manager on a plain
// socket reads back what the engine keeps, and browsers' requests show what it does with it.
// Pictures of the windows go to the build tree's render folder.
// Qt's headers come before X11's, whose macros (KeyPress, FocusIn, None) take Qt's names.
#include <QDir>
#include <QImage>

#include "tests/support/Wait.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TzOrrery/session/ManagerSettings.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/records/ObjectMessage.h"
#include "common/records/Site.h"
#include "common/settings/SettingsStore.h"
#include "engine/proxy/records/AdSite.h"
#include "platform/registry/Registry.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/e2e/PlainManager.h"
#include "tests/e2e/XKeyboard.h"
#include "tests/e2e/XScreen.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/LoopbackOrigin.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const char kAccepting[] = "status 138: Accepting Connections";
const char kBoxTitle[] = "Corvantile Manager";

std::function<bool(const std::string&)> Titled(const std::string& title) {
  return [title](const std::string& shown) { return shown == title; };
}

class ManagerKeyboardTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!XScreen::Available()) GTEST_SKIP() << "no X server to show windows on (the scripts install xvfb)";
    screen = std::make_unique<XScreen>();
    ASSERT_TRUE(screen->Ready());
    keys = std::make_unique<XKeyboard>(*screen);
    ASSERT_TRUE(keys->Ready());
    host = std::make_unique<ChildProcess>(std::vector<std::string>{TZ_HOST_PROGRAM});
    ASSERT_TRUE(host->WaitForLine(kAccepting, 60s)) << "the engine did not start";
    other = std::make_unique<PlainManager>(env.ConfigPort());
    ASSERT_TRUE(other->LogIn());
  }
  void TearDown() override {
    if (manager) {
      if (main != 0 && keys->IsShown(main)) screen->Close(main);
      EXPECT_TRUE(manager->WaitForExit(30s).has_value()) << "the manager did not end";
    }
    if (host) {
      host->Signal(SIGTERM);
      host->WaitForExit(30s);
    }
  }

  // The manager started on this engine with the page of `type` (and `sub`, a site list's
  // caption) selected, as it comes back to the page it was left on; once it has logged in.
  void StartManager(int32_t type, int32_t sub) {
    CManagerSettings settings;
    SavedServers servers;
    servers.names = {"127.0.0.1"};
    servers.ports = {static_cast<int32_t>(env.ConfigPort())};
    servers.userIds = {""};
    servers.passwords = {""};
    settings.WriteServers(servers);
    settings.SetLastSelected(type, sub);
    manager = std::make_unique<ChildProcess>(
        std::vector<std::string>{TZ_MANAGER_PROGRAM}, [] { return true; }, screen->ProgramEnvironment());
    main = keys->WaitUntilShown(
        [](const std::string& title) { return title.find("127.0.0.1") != std::string::npos; }, 60s);
    ASSERT_NE(main, 0u) << "no main window connected to 127.0.0.1";
    // The manager adds the engine to its recent servers once it has logged in.
    const std::string key = std::string(kManagerBaseKey) + "Most Recent Servers";
    ASSERT_TRUE(testsupport::WaitFor(
        [&key] {
          std::string name;
          return tz::Registry::GetString(tz::RegRoot::kUsers, key, "Server 1", &name) && name == "127.0.0.1";
        },
        60s, 50ms));
  }

  // Edit > New... from the keyboard in the main window, until the dialog titled `title`
  // comes (the page takes New once its list has arrived); the dialog then has the focus, as
  // a window manager gives it to a window that comes up.
  Window OpenNew(const std::string& title) {
    for (int i = 0; i < 20; ++i) {
      keys->Focus(main);
      keys->Alt(main, 'e');
      keys->Key(main, 'n');
      if (const Window dialog = keys->WaitUntilShown(Titled(title), 3s)) {
        keys->Focus(dialog);
        return dialog;
      }
      keys->Key(main, XK_Escape);
    }
    return 0;
  }

  // The window as it shows once drawn: `before` is the screen before it came, when it is
  // new; otherwise its picture once the program has drawn the keys typed before.
  void SavePicture(Window window, const std::string& name, const QImage& before = QImage()) {
    QImage picture;
    if (!before.isNull()) {
      picture = keys->PaintedPicture(window, before);
    } else {
      // Drawn once two pictures in a row are the same (a tenth of a second apart, bounded).
      picture = keys->Picture(window);
      for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(100ms);
        const QImage again = keys->Picture(window);
        if (again == picture) break;
        picture = again;
      }
    }
    EXPECT_FALSE(picture.isNull()) << name;
    QDir().mkpath(QStringLiteral(TZ_RENDER_DIR));
    picture.save(QStringLiteral(TZ_RENDER_DIR "/%1.png").arg(QString::fromStdString(name)));
  }

  E2eEnvironment env;
  std::unique_ptr<XScreen> screen;
  std::unique_ptr<XKeyboard> keys;
  std::unique_ptr<ChildProcess> host;
  std::unique_ptr<PlainManager> other;
  std::unique_ptr<ChildProcess> manager;
  Window main = 0;
};

// Enter adds the typed URL part while the pattern field has the focus, and is OK in every
// other field, however the part before was added.
TEST_F(ManagerKeyboardTest, EnterInTheAdSiteDialogAddsOnlyInThePatternField) {
  struct Case {
    const char* what;
    std::function<void(XKeyboard&, Window)> type;  // ends with the Enter that should be OK
    std::string host;
    Strings strings;
    std::string description;
  };
  const Case cases[] = {
      {"Enter in Description after a part added with Enter",
       [](XKeyboard& k, Window d) {
         k.Type(d, "ads-a.lan");
         k.Alt(d, 'u');  // the list of parts, then the new part's field
         k.Key(d, XK_Tab);
         k.Type(d, "/banners/");
         k.Key(d, XK_Return);
         k.Alt(d, 'd');
         k.Type(d, "Banners");
         k.Key(d, XK_Return);
       },
       "ads-a.lan",
       {"/banners/"},
       "Banners"},
      {"Enter in the host after passing a button, a part typed and not added",
       [](XKeyboard& k, Window d) {
         k.Alt(d, 'u');
         k.Key(d, XK_Tab);
         k.Type(d, "/pop/");
         k.Key(d, XK_Return);
         k.Type(d, "/left/");
         k.Alt(d, 'n');
         k.Type(d, "http://ads-b.lan/x/");
         k.Key(d, XK_Tab);  // Import from Favorites...
         k.Key(d, XK_Tab);  // Description
         k.Type(d, "Pop");
         k.Alt(d, 'n');
         k.Key(d, XK_Return);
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
    c.type(*keys, dialog);
    if (!keys->WaitUntilGone(dialog, 10s)) {
      SavePicture(dialog, "keyboard_ad_site_left_open_" + std::to_string(picture++));
      ADD_FAILURE() << c.what << ": the last Enter did not end the dialog";
      keys->Key(dialog, XK_Escape);
      ASSERT_TRUE(keys->WaitUntilGone(dialog, 10s)) << c.what;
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
  keys->Alt(dialog, 'u');
  keys->Key(dialog, XK_Tab);
  keys->Type(dialog, "/shown/");
  keys->Key(dialog, XK_Return);
  keys->Alt(dialog, 'd');
  keys->Type(dialog, "Ads");
  SavePicture(dialog, "keyboard_ad_site_description");
  keys->Key(dialog, XK_Escape);
  EXPECT_TRUE(keys->WaitUntilGone(dialog, 10s));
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
  keys->Type(dialog, "Local origin");
  keys->Alt(dialog, 'a');
  keys->Type(dialog, "127.0.0.1:" + port);
  const QImage before = keys->Picture(keys->Root());
  keys->Key(dialog, XK_Return);
  const Window box = keys->WaitUntilShown(Titled(kBoxTitle), 10s);
  if (box == 0) {
    ADD_FAILURE() << "no box refused the port";
  } else {
    SavePicture(box, "keyboard_banned_site_port_box", before);
    keys->Focus(box);
    keys->Key(box, XK_Return);
    ASSERT_TRUE(keys->WaitUntilGone(box, 10s));
    ASSERT_TRUE(keys->IsShown(dialog)) << "the refusal ended the dialog";
    // The focus goes back to the dialog, which put it in the address.
    keys->Focus(dialog);
    keys->Key(dialog, XK_End);
    for (size_t i = 0; i < port.size() + 1; ++i) keys->Key(dialog, XK_BackSpace);
    SavePicture(dialog, "keyboard_banned_site_host");
    keys->Key(dialog, XK_Return);
  }
  ASSERT_TRUE(keys->WaitUntilGone(dialog, 10s));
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
