// The banned and approved sites as the request road reads them: a real site list behind a
// real proxy, edited by a manager while browsers keep asking through it.

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionTestSupport.h"
#include "common/records/RecordHandles.h"
#include "engine/control/lists/SiteList.h"
#include "tests/support/TempFolder.h"

namespace connection_test {
namespace {

// Content-Length matches the two bytes of "ok", and the news requests are compared with this whole
// string.
const std::string kOkResponse = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Answers the two site questions from a real CSiteList and leaves the rest to TestContext. The
// list is not owned here, and both overrides dereference the pointer unchecked, so it must be set
// before a request is served.
class SiteListContext : public TestContext {
 public:
  bool MatchBannedUrl(const std::string& url) override { return m_sites->MatchBannedUrl(url); }
  bool MatchApprovedUrl(const std::string& url) override { return m_sites->MatchApprovedUrl(url); }
  CSiteList* m_sites = nullptr;
};

class SiteListRoad : public ListeningProxy<SiteListContext> {
 protected:
  // The list must exist and be handed to the context before the base SetUp, since requests ask the
  // context about sites.
  void SetUp() override {
    ASSERT_TRUE(m_folder.Made());
    m_sites = std::make_unique<CSiteList>(m_folder / "Corvantile.Sites", m_handles, nullptr, nullptr);
    m_context.m_sites = m_sites.get();
    ListeningProxy::SetUp();
  }
  // Reverses SetUp: the base tears down while the list still exists, because the context keeps a
  // plain pointer to it.
  void TearDown() override {
    ListeningProxy::TearDown();
    m_sites.reset();
  }

  // Declared before the list, like the handles, so both outlive it on destruction.
  testsupport::TempFolder m_folder{"sitelistroad"};
  CRecordHandles m_handles;
  std::unique_ptr<CSiteList> m_sites;
};

std::unique_ptr<CSite> BannedText(const std::string& text) {
  auto site = std::make_unique<CSite>();
  site->m_name = "Site " + text;
  site->m_address = text;
  site->m_banned = true;
  site->m_containsText = true;
  return site;
}

// One banned text goes back and forth between two that both find the shop's cart and
// neither the news: a browser that gets anything but the 403 page for the cart, or the
// origin's answer for the news, met a torn or freed list.
TEST_F(SiteListRoad, ASiteReplacedWhileThirtyTwoBrowsersRequestGivesEachTheOldOrTheNewAnswer) {
  Origin origin(kOkResponse);
  ASSERT_TRUE(origin.Ok());
  // The stored record supplies the object id that later edits need to address the same site.
  std::unique_ptr<CSite> stored = m_sites->Add(BannedText("shop"));
  ASSERT_NE(stored, nullptr);
  const std::string base = "http://127.0.0.1:" + std::to_string(origin.Port());

  constexpr int kBrowsers = 32;
  constexpr int kRounds = 3;
  struct Tally {
    int blocked = 0;
    int served = 0;
    int wrong = 0;
  };
  const Tally tally = RunBrowser(
      [&] {
        std::atomic<bool> browsing{true};
        std::thread editor([&] {
          // Runs while browsers are busy, for at least 50 rounds if they finish early and at most
          // 400. Even rounds store "cart" and odd ones "shop", so round 0 already changes the
          // text.
          for (int round = 0; round < 400 && (browsing || round < 50); ++round) {
            std::unique_ptr<CSite> change = BannedText(round % 2 == 0 ? "cart" : "shop");
            change->SetObjectId(stored->GetObjectId());
            EXPECT_NE(m_sites->Change(*change), nullptr);
          }
        });
        // Each thread writes only its own slot, so the tallies need no lock; they are summed after
        // the joins.
        std::vector<Tally> each(kBrowsers);
        std::vector<std::thread> browsers;
        for (int b = 0; b < kBrowsers; ++b) {
          browsers.emplace_back([&, b] {
            for (int round = 0; round < kRounds; ++round) {
              for (const bool cart : {true, false}) {
                Browser browser;
                if (!browser.Connect(m_port)) {
                  ++each[b].wrong;
                  continue;
                }
                const std::string path = cart ? "/shop/cart?b=" : "/news/today?b=";
                browser.Send("GET " + base + path + std::to_string(b) + " HTTP/1.0\r\n\r\n");
                const std::string answer = browser.ReadToEnd();
                // "/shop/cart" contains both texts, so the 403 is due whichever is stored.
                // "/news/today" contains neither.
                if (cart && answer.rfind("HTTP/1.0 403", 0) == 0) {
                  ++each[b].blocked;
                } else if (!cart && answer == kOkResponse) {
                  ++each[b].served;
                } else {
                  ++each[b].wrong;
                }
              }
            }
          });
        }
        // The threads refer to locals of this lambda, so both joins must come before it returns.
        for (std::thread& browser : browsers) browser.join();
        browsing = false;
        editor.join();
        Tally sum;
        for (const Tally& one : each) {
          sum.blocked += one.blocked;
          sum.served += one.served;
          sum.wrong += one.wrong;
        }
        return sum;
      },
      60000);
  EXPECT_EQ(tally.wrong, 0);
  // 32 browsers times 3 rounds gives 96 blocked and 96 served. The origin must also have seen
  // exactly 96 requests, which shows that no blocked one reached it.
  EXPECT_EQ(tally.blocked, kBrowsers * kRounds);
  EXPECT_EQ(tally.served, kBrowsers * kRounds);
  EXPECT_EQ(origin.Requests().size(), static_cast<size_t>(kBrowsers * kRounds));
}

}  // namespace
}  // namespace connection_test
