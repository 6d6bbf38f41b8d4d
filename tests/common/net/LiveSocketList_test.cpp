/*
 * Exercises the list that keeps sockets in order of last activity, and the sweep that closes idle
 * ones. Sockets enter at the tail and a touch moves them back there, so the head has been quiet
 * longest. A helper subclass logs its name from its destructor, which tells a freed socket from
 * one merely closed. The sweep deletes sockets of the calling thread, so those are created without
 * an owner; a socket of another thread is only closed, and its owner must still free it.
 */
#include "common/net/LiveSocketList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/net/ManagedSocket.h"
#include "platform/core/Clock.h"
#include "tests/platform/net/NetTestSupport.h"

namespace {

using nettest::PumpUntil;

// A managed socket with an open handle that tells when it goes.
class TestSocket : public CManagedSocket {
 public:
  TestSocket(CLiveSocketList& list, std::string name, std::vector<std::string>* freed, bool busy = false)
      : CManagedSocket(list), m_name(std::move(name)), m_freed(freed), m_busy(busy) {
    EXPECT_TRUE(Create(0, "127.0.0.1"));
  }
  ~TestSocket() override {
    // Leaves the list while the object is still whole: once the destructor is through, m_busy is
    // gone and a sweep could no longer ask IsBusy().
    Unlist();
    if (m_freed != nullptr) m_freed->push_back(m_name);
  }
  bool IsBusy() const override { return m_busy.load(); }

  // A socket that another listed socket owns and frees with itself.
  std::unique_ptr<TestSocket> m_child;

 private:
  std::string m_name;
  std::vector<std::string>* m_freed;
  std::atomic<bool> m_busy;
};

// The sweep frees the sockets of its own thread, so these own themselves.
TestSocket* SelfOwned(CLiveSocketList& list, const std::string& name, std::vector<std::string>* freed,
                      bool busy = false) {
  return std::make_unique<TestSocket>(list, name, freed, busy).release();
}

std::vector<CManagedSocket*> Order(const CLiveSocketList& list) {
  std::vector<CManagedSocket*> order;
  list.ForEach([&](CManagedSocket& socket) { order.push_back(&socket); });
  return order;
}

TEST(LiveSocketList, ASocketThatNeverConnectedLeavesBothListsAsTheyWere) {
  // Both lists are reached through static calls and may hold sockets already, so the checks
  // compare with the counts at the start.
  const size_t managed = CLiveSocketList::Managed().Count();
  const size_t browser = CLiveSocketList::Browser().Count();
  {
    CManagedSocket socket;
    EXPECT_EQ(CLiveSocketList::Managed().Count(), managed + 1);
    EXPECT_EQ(Order(CLiveSocketList::Managed()).back(), &socket);
  }
  EXPECT_EQ(CLiveSocketList::Managed().Count(), managed);
  EXPECT_EQ(CLiveSocketList::Browser().Count(), browser);
}

TEST(LiveSocketList, TouchMovesTheSocketToTheTailAndStampsIt) {
  int64_t now = 1000;
  // The source reads `now` by reference, so assigning to it moves the clock, and the source has to
  // be replaced before `now` goes out of scope.
  tz::SetWallTimeSource([&] { return now; });
  CLiveSocketList list;
  CManagedSocket first(list);
  CManagedSocket second(list);
  CManagedSocket third(list);
  EXPECT_EQ(Order(list), (std::vector<CManagedSocket*>{&first, &second, &third}));
  now = 1042;
  first.Touch();
  EXPECT_EQ(Order(list), (std::vector<CManagedSocket*>{&second, &third, &first}));
  EXPECT_EQ(first.ActivityTime(), 1042);
  EXPECT_EQ(second.ActivityTime(), 1000);
  tz::SetWallTimeSource({});
}

TEST(LiveSocketList, PositionsKeptByTheListOrByTheCaller) {
  CLiveSocketList browser;
  CManagedSocket socket;  // keeps its position in the managed-socket list
  // The position stored in this socket belongs to the managed list. The refused call adds nothing,
  // as the count of 2 further down shows.
  EXPECT_THROW(browser.Add(&socket, true), std::logic_error);
  const CLiveSocketList::Position position = browser.Add(&socket, false);
  CManagedSocket other;
  browser.Add(&other, false);
  EXPECT_EQ(browser.Count(), 2u);
  browser.Remove(&socket);  // keeps no position here: nothing happens
  EXPECT_EQ(browser.Count(), 2u);
  browser.Remove(&socket, position);
  EXPECT_EQ(Order(browser), std::vector<CManagedSocket*>{&other});
  EXPECT_EQ(Order(CLiveSocketList::Managed()).back(), &other) << "the managed list is untouched";
  // Managed holds `socket` and `other`, browser only `other`: 2 == 1 + 1. This needs a managed
  // list that was empty when the test started.
  EXPECT_EQ(CLiveSocketList::Managed().Count(), browser.Count() + 1);
}

TEST(LiveSocketList, TheSweepFreesIdleSocketsAndLeavesBusyOnesOpenAndListed) {
  CLiveSocketList list;
  std::vector<std::string> freed;
  TestSocket* busy = SelfOwned(list, "busy", &freed, true);
  SelfOwned(list, "idle", &freed);
  TestSocket* owner = SelfOwned(list, "owner", &freed);
  // Listed after its owner and freed with it: the walk must not come back to it.
  owner->m_child = std::make_unique<TestSocket>(list, "child", &freed);
  SelfOwned(list, "last", &freed);
  ASSERT_EQ(list.Count(), 5u);

  // Four sockets go but three are counted: the child is freed by its owner's destruction, not by
  // the sweep. The owner logs first because its destructor body runs before its members are
  // destroyed.
  EXPECT_EQ(list.CloseIdle(false), 3u);
  EXPECT_EQ(freed, (std::vector<std::string>{"idle", "owner", "child", "last"}));
  EXPECT_EQ(Order(list), std::vector<CManagedSocket*>{busy});
  EXPECT_GE(busy->Handle(), 0);

  EXPECT_EQ(list.CloseIdle(true), 1u) << "force closes busy sockets too";
  EXPECT_EQ(freed.back(), "busy");
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.CloseIdle(false), 0u);
}

TEST(LiveSocketList, WithALimitTheSweepFreesOnlySocketsIdleThatLong) {
  int64_t now = 5000;
  tz::SetWallTimeSource([&] { return now; });
  CLiveSocketList list;
  std::vector<std::string> freed;
  TestSocket* old = SelfOwned(list, "old", &freed);
  now = 5030;
  SelfOwned(list, "recent", &freed);
  now = 5040;
  old->Touch();  // now the most recent of all
  now = 5095;
  // At 5095 `recent` has been idle for 65 and `old`, touched at 5040, for 55, so a limit of 60
  // takes just one.
  EXPECT_EQ(list.CloseIdle(false, 60), 1u);
  EXPECT_EQ(freed, std::vector<std::string>{"recent"});
  EXPECT_EQ(Order(list), std::vector<CManagedSocket*>{old});
  now = 5100;
  // Idle for exactly 60 since 5040: reaching the limit is enough.
  EXPECT_EQ(list.CloseIdle(false, 60), 1u);
  EXPECT_EQ(list.Count(), 0u);
  tz::SetWallTimeSource({});
}

TEST(LiveSocketList, ASocketOfAnotherThreadIsClosedByItsThreadAndStaysItsToFree) {
  CLiveSocketList list;
  nettest::Worker worker;
  std::unique_ptr<TestSocket> foreign;  // owned by the worker's code
  std::vector<std::string> freed;
  worker.Run([&] { foreign = std::make_unique<TestSocket>(list, "foreign", &freed); });
  ASSERT_GE(foreign->Handle(), 0);

  // The socket is counted at once, although its handle may go only later on the worker; hence the
  // wait below.
  EXPECT_EQ(list.CloseIdle(false), 1u);
  EXPECT_TRUE(PumpUntil([&] { return foreign->Handle() < 0; }));
  EXPECT_TRUE(freed.empty()) << "the sweep never frees another thread's socket";
  EXPECT_EQ(list.Count(), 1u);
  worker.Run([&] { foreign.reset(); });
  EXPECT_EQ(freed, std::vector<std::string>{"foreign"});
  EXPECT_EQ(list.Count(), 0u);
}

TEST(ManagedSocket, ThePeerAddressIsAskedOnceAndKept) {
  nettest::RawListener listener;
  CManagedSocket socket;
  ASSERT_TRUE(socket.Create());
  EXPECT_EQ(socket.GetPeerAddress(), "") << "not connected yet";
  socket.Connect("127.0.0.1", listener.Port());
  nettest::Fd peer = listener.AcceptOne();
  ASSERT_GE(peer.Get(), 0);
  // An empty answer is not kept: the call before Connect gave one, and the address still turns up
  // once the connection is made.
  ASSERT_TRUE(PumpUntil([&] { return !socket.GetPeerAddress().empty(); }));
  EXPECT_EQ(socket.GetPeerAddress(), "127.0.0.1");
  socket.ShutdownAndClose();
  EXPECT_LT(socket.Handle(), 0);
  EXPECT_EQ(socket.GetPeerAddress(), "127.0.0.1");
  EXPECT_TRUE(nettest::SeesEndOfStream(peer.Get()));
}

}  // namespace
