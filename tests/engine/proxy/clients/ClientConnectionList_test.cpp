/*
 * Drives the client list from outside: fake sockets report the start, server and end of requests,
 * a fake clock ages the clients, and hooks answer whether sockets are open and count hang-ups. The
 * list's notices land in an announcer that keeps copies, so a test can compare the list's state
 * with what a subscriber would have heard. Codes 7, 8 and 9 mean a client added, removed and
 * changed. Idle clients go without the test calling the sweep, so the tests move the fake clock
 * first and then wait in real time.
 */
#include "engine/proxy/clients/ClientConnectionList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/records/RecordHandles.h"
#include "tests/engine/proxy/dns/DnsTestSupport.h"
#include "tests/support/FakeClientSocket.h"

namespace {

using FakeSocket = testsupport::FakeClientSocket;

// Records what a subscribed manager would receive, as the bytes the record makes then.
class FakeAnnouncer : public CClientAnnouncer {
 public:
  // Holds its own copy of the client and the active count as it stood at the call, so later
  // changes in the list leave a notice untouched.
  struct Notice {
    int code;
    CClientConnection client;
    int32_t activeCount;
  };
  void AnnounceClientAdded(const CClientConnection& client) override { Add(7, client); }
  void AnnounceClientRemoved(const CClientConnection& client) override { Add(8, client); }
  void AnnounceClientChanged(const CClientConnection& client) override { Add(9, client); }

  // Hands over the notices and empties the store under one lock, so none is lost between the two
  // steps and the next Take or Codes sees just what came afterwards.
  std::vector<Notice> Take() {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::exchange(m_notices, {});
  }
  // Leaves the notices in place, unlike Take, so codes add up until the next Take.
  std::vector<int> Codes() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<int> codes;
    for (const Notice& notice : m_notices) codes.push_back(notice.code);
    return codes;
  }

 private:
  // Locked because calls come from the test's thread, from request threads a test starts and from
  // the sweep.
  void Add(int code, const CClientConnection& client) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_notices.push_back({code, client, client.m_activeCount});
  }
  std::mutex m_lock;
  std::vector<Notice> m_notices;
};

// Each test keeps its list in a local variable, so the list is destroyed with the test body,
// before the fixture members that its announcer pointer and hooks reach into.
class ClientListTest : public ::testing::Test {
 protected:
  ClientListTest() {
    m_hooks.loadTextOnly = [] { return 1; };
    // Reads the flag at each call, so a test can close all browser sockets halfway through by
    // storing false.
    m_hooks.anyBrowserSocketOpen = [this] { return m_socketsOpen.load(); };
    m_hooks.requestHangUp = [this] { ++m_hangUps; };
  }
  std::unique_ptr<CClientConnectionList> MakeList() {
    return std::make_unique<CClientConnectionList>(m_handles, &m_announcer, m_hooks);
  }

  // The list is never handed this clock, yet a new client's creation time equals its Now(). As a
  // fixture member it exists before any list is made.
  FakeClock m_clock;
  CRecordHandles m_handles;
  FakeAnnouncer m_announcer;
  CClientConnectionList::Hooks m_hooks;
  // This flag and the counter below are atomic because the hooks can run on the sweep's thread
  // while the test body uses them.
  std::atomic<bool> m_socketsOpen{true};
  std::atomic<int> m_hangUps{0};
};

TEST_F(ClientListTest, TwoBrowsersFromOneAddressAreOneClientAndGoWhenIdle) {
  auto list = MakeList();
  FakeSocket first("192.0.2.20");
  FakeSocket second("192.0.2.20");

  list->RequestStarted(first);
  list->RequestStarted(first);  // the same connection's next request: counted once
  list->RequestStarted(second);
  auto notices = m_announcer.Take();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].code, 7);
  EXPECT_EQ(notices[0].client.m_clientName, "192.0.2.20");
  EXPECT_EQ(notices[0].activeCount, 1);
  // Checked apart from the equality below, which two zeroes would satisfy as well.
  EXPECT_NE(notices[0].client.m_announced, 0u);
  EXPECT_EQ(notices[0].client.m_announced, notices[0].client.GetObjectId());
  EXPECT_EQ(notices[0].client.m_textOnly, 1);
  EXPECT_EQ(notices[0].client.m_created, m_clock.Now());
  EXPECT_EQ(notices[1].code, 9);
  EXPECT_EQ(notices[1].activeCount, 2);
  EXPECT_EQ(notices[1].client.GetObjectId(), notices[0].client.GetObjectId());
  EXPECT_EQ(list->GetAddressClientCount(), 1);

  // Idle, but still with requests: the sweep leaves the client while sockets are open.
  m_clock.AdvanceSeconds(301);
  // The fake clock does not set the sweep's pace, so real time must pass to give it a chance to
  // act before the test checks that nothing happened.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_TRUE(list->Exists("192.0.2.20"));

  list->RequestEnded(first);
  list->RequestEnded(second);
  // A falling count sends no notice, although the rise from 1 to 2 did.
  EXPECT_TRUE(m_announcer.Take().empty());
  m_clock.AdvanceSeconds(300);  // the end of a request is a sighting: 300 s are not more than 300
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_TRUE(list->Exists("192.0.2.20"));
  EXPECT_EQ(m_hangUps.load(), 0);

  m_clock.AdvanceSeconds(1);
  // Waiting for the hang-up and then checking the rest relies on an order: the client must be out
  // of the list and announced as removed before the hang-up is requested.
  ASSERT_TRUE(WaitFor([&] { return m_hangUps.load() == 1; }));
  EXPECT_EQ(m_announcer.Codes(), std::vector<int>{8});
  EXPECT_FALSE(list->Exists("192.0.2.20"));
  EXPECT_EQ(list->GetAddressClientCount(), 0);
}

// A limit set to 3 acts as 5, and a client goes when its idle time is above the limit, not when it
// equals it. Client a ends at 0 s and b at 2 s, so a goes at 6 s, when b has been idle for 4 s,
// and b goes at 8 s.
TEST_F(ClientListTest, IdleLimitIsNeverBelowFiveSecondsAndOnlyTheLastClientHangsUp) {
  auto list = MakeList();
  list->SetIdleLimit(3);
  FakeSocket a("192.0.2.1");
  FakeSocket b("192.0.2.2");
  list->RequestStarted(a);
  list->RequestEnded(a);
  m_clock.AdvanceSeconds(2);
  list->RequestStarted(b);
  list->RequestEnded(b);

  m_clock.AdvanceSeconds(3);  // a: 5 s
  // Steps the sweep by hand at the moment when a's idle time equals the limit, instead of relying
  // on a wait.
  for (int i = 0; i < 4; ++i) list->SweepStep();
  EXPECT_TRUE(list->Exists("192.0.2.1"));

  m_clock.AdvanceSeconds(1);  // a: 6 s, b: 4 s
  ASSERT_TRUE(WaitFor([&] { return !list->Exists("192.0.2.1"); }));
  EXPECT_TRUE(list->Exists("192.0.2.2"));
  // Client b is still listed, so a's removal must not hang up; the hang-up is due when b, the last
  // one, goes.
  EXPECT_EQ(m_hangUps.load(), 0);

  m_clock.AdvanceSeconds(2);
  ASSERT_TRUE(WaitFor([&] { return m_hangUps.load() == 1; }));
  EXPECT_FALSE(list->Exists("192.0.2.2"));
}

// The request never ends, so the active count stays at 1. That protects the client even after 400
// s while a socket is open, but no longer once the hook reports none.
TEST_F(ClientListTest, ActiveClientGoesWhenNoBrowserSocketIsOpen) {
  auto list = MakeList();
  FakeSocket socket("192.0.2.1");
  list->RequestStarted(socket);
  m_clock.AdvanceSeconds(400);
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_TRUE(list->Exists("192.0.2.1"));
  m_socketsOpen = false;
  EXPECT_TRUE(WaitFor([&] { return !list->Exists("192.0.2.1"); }));
}

// The socket's first flag makes a connection internal, and the second then picks Scheduler over
// Prefetch. The second flag alone changes nothing, and the connection is named by its address.
TEST_F(ClientListTest, InternalClientsByTheirPrivateFields) {
  auto list = MakeList();
  FakeSocket prefetch("127.0.0.1", true, false);
  FakeSocket scheduled("127.0.0.1", true, true);
  FakeSocket maxDepthAlone("127.0.0.1", false, true);
  EXPECT_EQ(list->ClientName(prefetch), "Prefetch");
  EXPECT_TRUE(prefetch.IsPrefetchRequest());
  EXPECT_EQ(list->ClientName(scheduled), "Scheduler");
  EXPECT_TRUE(scheduled.IsScheduledRequest());
  EXPECT_FALSE(scheduled.IsPrefetchRequest());
  EXPECT_EQ(list->ClientName(maxDepthAlone), "127.0.0.1");

  list->RequestStarted(prefetch);
  list->RequestStarted(scheduled);
  // Internal clients are listed but stay out of the address count, even though they have a peer
  // address.
  EXPECT_EQ(list->GetAddressClientCount(), 0);
  const auto clients = list->GetAll();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].m_clientName, "Prefetch");
  EXPECT_EQ(clients[0].m_prefetchClient, 1);
  EXPECT_EQ(clients[0].m_peerAddress, "127.0.0.1");
  EXPECT_EQ(clients[1].m_clientName, "Scheduler");
  EXPECT_EQ(clients[1].m_schedulerClient, 1);
}

// The end of a request from an unlisted client does nothing while sockets are open. With none open
// it clears the whole list, and neither removal notices nor a hang-up follow.
TEST_F(ClientListTest, UnknownClientEndingWithNoSocketOpenEmptiesTheListQuietly) {
  auto list = MakeList();
  FakeSocket a("192.0.2.1");
  FakeSocket b("192.0.2.2");
  FakeSocket stranger("192.0.2.99");
  list->RequestStarted(a);
  list->RequestStarted(b);
  // Drops the two notices of the new clients, so the empty Take at the end speaks for the clearing
  // alone.
  m_announcer.Take();

  list->RequestEnded(stranger);  // sockets still open: nothing
  EXPECT_EQ(list->GetAll().size(), 2u);
  m_socketsOpen = false;
  list->RequestEnded(stranger);
  EXPECT_TRUE(list->GetAll().empty());
  EXPECT_EQ(list->GetAddressClientCount(), 0);
  EXPECT_TRUE(m_announcer.Take().empty());
  EXPECT_EQ(m_hangUps.load(), 0);
}

// Both sockets share one client by address, but the count follows the connection. An end from the
// one that never started leaves it at 1, and a second end from the busy one leaves it at 0, not
// -1.
TEST_F(ClientListTest, AConnectionThatNeverStartedDoesNotTakeAnotherOnesCount) {
  auto list = MakeList();
  FakeSocket busy("192.0.2.1");
  FakeSocket idle("192.0.2.1");
  list->RequestStarted(busy);
  list->RequestEnded(idle);
  EXPECT_EQ(list->GetAll().at(0).m_activeCount, 1);
  list->RequestEnded(busy);
  list->RequestEnded(busy);
  EXPECT_EQ(list->GetAll().at(0).m_activeCount, 0);
}

// The flag given to SetLastUrl decides whether the address also becomes the current page; the last
// server is recorded with either value.
TEST_F(ClientListTest, PagesAndLastServer) {
  auto list = MakeList();
  FakeSocket socket("192.0.2.1");
  FakeSocket stranger("192.0.2.99");
  list->RequestStarted(socket);
  m_announcer.Take();

  // An empty server and an unlisted client are both ignored, without a notice.
  list->SetLastUrl(socket, "", true);
  list->SetLastUrl(stranger, "198.51.100.9", true);
  EXPECT_TRUE(m_announcer.Take().empty());
  list->SetLastUrl(socket, "198.51.100.1", false);
  list->SetLastUrl(socket, "198.51.100.2", true);
  auto notices = m_announcer.Take();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].code, 9);
  EXPECT_EQ(notices[0].client.m_lastServer, "198.51.100.1");
  EXPECT_EQ(notices[0].client.m_currentPage, "");
  EXPECT_EQ(notices[1].client.m_currentPage, "198.51.100.2");
  EXPECT_EQ(list->GetCurrentPage("192.0.2.1"), "198.51.100.2");

  // Setting the page by client name sends no notice, and an unknown name does not create a client.
  list->SetCurrentPage("192.0.2.1", "198.51.100.3");
  list->SetCurrentPage("192.0.2.99", "198.51.100.3");
  EXPECT_EQ(list->GetCurrentPage("192.0.2.1"), "198.51.100.3");
  EXPECT_EQ(list->GetCurrentPage("192.0.2.99"), "");
  EXPECT_FALSE(list->Exists("192.0.2.99"));
  EXPECT_TRUE(m_announcer.Take().empty());
}

// With no announcer the clients start out unheard of, so SendAll itself has to set the announced
// mark before it hands each one over. They arrive in the order in which they were added.
TEST_F(ClientListTest, SubscriptionSendsEveryClientMarkedAnnounced) {
  CClientConnectionList list(m_handles, nullptr, m_hooks);  // nobody hears the new clients
  FakeSocket a("192.0.2.1");
  FakeSocket b("192.0.2.2");
  list.RequestStarted(a);
  list.RequestStarted(b);
  std::vector<std::string> sent;
  list.SendAll([&](const CClientConnection& client) {
    EXPECT_EQ(client.m_announced, client.GetObjectId());
    sent.push_back(client.m_clientName);
  });
  EXPECT_EQ(sent, (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
}

TEST_F(ClientListTest, RemoveClientAnnouncesAndTheSweepGoesOnAfterRemoveAll) {
  auto list = MakeList();
  FakeSocket a("192.0.2.1");
  list->RequestStarted(a);
  m_announcer.Take();
  list->RemoveClient("192.0.2.1");
  // Removing a name that is already gone is harmless: it adds neither a second notice nor a second
  // hang-up.
  list->RemoveClient("192.0.2.1");
  auto notices = m_announcer.Take();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].code, 8);
  EXPECT_EQ(m_hangUps.load(), 1);

  // A list emptied under the sweep starts it over and still finds new idle clients.
  FakeSocket b("192.0.2.2");
  list->RequestStarted(b);
  list->RequestEnded(b);
  list->RemoveAll();
  FakeSocket c("192.0.2.3");
  list->RequestStarted(c);
  list->RequestEnded(c);
  m_clock.AdvanceSeconds(301);
  EXPECT_TRUE(WaitFor([&] { return m_hangUps.load() == 2; }));
}

// The list's lock is held through a subscription's whole walk; a request that has started
// must still get its server recorded, its browser's next requests begun and its end counted
// meanwhile.
TEST_F(ClientListTest, ARequestsLaterStepsDoNotWaitForTheListLock) {
  auto list = MakeList();
  FakeSocket walker("192.0.2.1");
  FakeSocket running("192.0.2.2");
  list->RequestStarted(walker);
  list->RequestStarted(running);
  m_announcer.Take();

  std::atomic<bool> done{false};
  std::thread request;
  list->SendAll([&](const CClientConnection& client) {
    // The callback runs for both clients, and assigning to a std::thread that is still joinable
    // would end the program, so just the first client starts the thread.
    if (client.m_clientName != "192.0.2.1") return;
    request = std::thread([&] {
      // The next request of a browser kept connected.
      list->RequestStarted(running);
      list->SetLastUrl(running, "198.51.100.7", true);
      list->RequestEnded(running);
      done = true;
    });
    // Waits inside the callback, with the list's lock held. If a step of the thread needed that
    // lock, done would stay false for the five seconds; the walk would then end and free the
    // thread, so the test fails instead of hanging.
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, std::chrono::seconds(5)));
  });
  request.join();
  const auto clients = list->GetAll();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[1].m_lastServer, "198.51.100.7");
  EXPECT_EQ(clients[1].m_currentPage, "198.51.100.7");
  // The connection started twice without an end between, which counts once, so a single end brings
  // the count to zero.
  EXPECT_EQ(clients[1].m_activeCount, 0);
  EXPECT_EQ(m_announcer.Codes(), std::vector<int>{9});
}

// A connection whose client went while it ran reaches the client of that name made since,
// or nothing: the record it kept is out of the list and stays so.
TEST_F(ClientListTest, AClientRemovedUnderARunningConnectionIsLookedUpAgainByName) {
  auto list = MakeList();
  FakeSocket early("192.0.2.1");
  list->RequestStarted(early);
  list->RemoveClient("192.0.2.1");
  list->SetLastUrl(early, "198.51.100.1", true);
  EXPECT_TRUE(list->GetAll().empty());

  FakeSocket late("192.0.2.1");
  list->RequestStarted(late);
  m_announcer.Take();
  // The old connection never started on the new client, yet the shared name is enough for its
  // server to be recorded and one change to be announced.
  list->SetLastUrl(early, "198.51.100.2", false);
  auto clients = list->GetAll();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].m_lastServer, "198.51.100.2");
  EXPECT_EQ(m_announcer.Codes(), std::vector<int>{9});

  list->RemoveAll();
  m_socketsOpen = false;
  list->RequestEnded(late);  // unknown now, and no socket open: nothing comes back
  EXPECT_TRUE(list->GetAll().empty());
  EXPECT_EQ(list->GetAddressClientCount(), 0);
}

// Requests of several machines start, record their server and end on many threads while the
// list is walked, subscribed to and pruned: each count ends at zero, nothing is lost.
TEST_F(ClientListTest, RequestsOnManyThreadsWhileTheListIsWalkedAndPruned) {
  auto list = MakeList();
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Eight threads share four addresses, so clients are used by several threads at once: in
        // round 0, threads 0 and 4 both use 192.0.2.1.
        FakeSocket socket("192.0.2." + std::to_string(1 + (t + round) % 4));
        list->RequestStarted(socket);
        list->SetLastUrl(socket, "198.51.100." + std::to_string(t), round % 2 == 0);
        list->RequestEnded(socket);
      }
      --running;
    });
  }
  // Walks while requests are running; the cap bounds this thread's own work, and the joins below
  // still wait for the rest.
  for (int walk = 0; running.load() > 0 && walk < 100000; ++walk) {
    list->SendAll([](const CClientConnection&) {});
    for (const CClientConnection& client : list->GetAll()) EXPECT_GE(client.m_activeCount, 0);
    if (walk % 16 == 0) list->RemoveClient("192.0.2." + std::to_string(1 + walk % 4));
  }
  for (std::thread& thread : threads) thread.join();
  // Checked after the joins, when each start has had its end. An end lost on a client that was
  // pruned and made anew would leave a count above zero.
  for (const CClientConnection& client : list->GetAll()) EXPECT_EQ(client.m_activeCount, 0);
}

}  // namespace
