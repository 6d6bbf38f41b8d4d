// The request road's lookup threads: answers on their threads, the dial before a lookup,
// the bounds on threads and queue, and answers nobody wants any more (a cancelled ticket, a
// stopped pool) that never reach their callback.
#include "engine/proxy/dns/NameLookupPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/proxy/dns/NameResolver.h"
#include "tests/support/HeldLookups.h"
#include "tests/support/Wait.h"

namespace {

using testsupport::HeldLookups;
using testsupport::WaitFor;

// What the callbacks were given, by the key the test gave each, and on which thread.
class Answers {
 public:
  CNameLookupPool::Done For(std::string key) {
    return [this, key](uint32_t address) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_got[key] = address;
      m_threads.push_back(std::this_thread::get_id());
    };
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_got.size();
  }
  bool Has(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_got.count(key) != 0;
  }
  uint32_t Of(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_got.find(key);
    return it == m_got.end() ? 0 : it->second;
  }
  bool AnyOn(std::thread::id thread) const {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const std::thread::id& id : m_threads) {
      if (id == thread) return true;
    }
    return false;
  }

 private:
  mutable std::mutex m_lock;
  std::map<std::string, uint32_t> m_got;
  std::vector<std::thread::id> m_threads;
};

uint32_t Address(const std::string& dotted) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  const unsigned char parts[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                  static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
  uint32_t address = 0;
  std::memcpy(&address, parts, sizeof(parts));
  return address;
}

std::shared_ptr<const CNameResolver> Resolver(const HeldLookups& names, std::atomic<int>* dials = nullptr,
                                              std::atomic<int32_t>* dialAnswer = nullptr) {
  CNameResolver::Hooks hooks;
  hooks.lookup = names.Hook();
  if (dials != nullptr) {
    hooks.dialIfNeeded = [dials, dialAnswer] {
      ++*dials;
      return dialAnswer->load();
    };
  }
  return std::make_shared<const CNameResolver>(std::move(hooks));
}

TEST(NameLookupPoolTest, EachAnswerComesOnAPoolThreadAfterTheDial) {
  HeldLookups names;
  names.Answer("host.example", "198.51.100.7");
  std::atomic<int> dials{0};
  std::atomic<int32_t> dialAnswer{1};
  CNameLookupPool pool;
  const auto resolver = Resolver(names, &dials, &dialAnswer);
  const struct {
    const char* name;
    int32_t dial;  // what the dial-on-demand step answers
    uint32_t address;
    int lookups;  // of the name so far
  } cases[] = {
      {"host.example", 1, Address("198.51.100.7"), 1},
      {"unknown.example", 1, CNameResolver::kNoAddress, 1},
      // The dial failed: the name is not looked up.
      {"host.example", 0, CNameResolver::kNoAddress, 1},
      // Dotted text is its own address.
      {"192.0.2.9", 1, Address("192.0.2.9"), 0},
  };
  Answers answers;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialAnswer = c.dial;
    const int dialsBefore = dials.load();
    const std::string key = std::to_string(n++);
    ASSERT_NE(pool.Start(resolver, c.name, answers.For(key)), 0u);
    ASSERT_TRUE(WaitFor([&] { return answers.Has(key); }, std::chrono::seconds(10)));
    EXPECT_EQ(answers.Of(key), c.address);
    EXPECT_EQ(names.Calls(c.name), c.lookups);
    EXPECT_EQ(dials.load() - dialsBefore, CNameResolver::IsDottedAddress(c.name) ? 0 : 1);
  }
  EXPECT_FALSE(answers.AnyOn(std::this_thread::get_id()));
  EXPECT_TRUE(WaitFor([&] { return pool.PendingCount() == 0; }, std::chrono::seconds(10)));
}

// Two threads, three queued: a sixth lookup is refused, and never more than two run.
TEST(NameLookupPoolTest, ThreadsAndQueueAreBounded) {
  HeldLookups names;
  CNameLookupPool pool(2, 3);
  const auto resolver = Resolver(names);
  Answers answers;
  auto name = [](size_t i) { return "n" + std::to_string(i) + ".example"; };
  auto dotted = [](size_t i) { return "192.0.2." + std::to_string(i + 1); };
  for (size_t i = 0; i < 6; ++i) {
    names.Answer(name(i), dotted(i));
    names.Hold(name(i));
  }
  for (size_t i = 0; i < 2; ++i) ASSERT_NE(pool.Start(resolver, name(i), answers.For(name(i))), 0u);
  ASSERT_TRUE(names.WaitInside(2));
  for (size_t i = 2; i < 5; ++i) ASSERT_NE(pool.Start(resolver, name(i), answers.For(name(i))), 0u) << i;
  EXPECT_EQ(pool.Start(resolver, name(5), answers.For(name(5))), 0u);
  EXPECT_EQ(pool.ThreadCount(), 2u);
  EXPECT_EQ(pool.PendingCount(), 5u);

  for (size_t i = 0; i < 5; ++i) names.Release(name(i));
  ASSERT_TRUE(WaitFor([&] { return answers.Count() == 5; }, std::chrono::seconds(10)));
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(answers.Of(name(i)), Address(dotted(i))) << i;
  EXPECT_EQ(names.MostInside(), 2);
  EXPECT_EQ(names.Calls(name(5)), 0);
  EXPECT_EQ(pool.ThreadCount(), 2u);
}

// A cancelled lookup under way goes on without its answer; a cancelled queued one is never
// looked up.
TEST(NameLookupPoolTest, ACancelledTicketsCallbackIsNeverCalled) {
  HeldLookups names;
  names.Answer("running.example", "192.0.2.1");
  names.Answer("queued.example", "192.0.2.2");
  names.Answer("next.example", "192.0.2.3");
  names.Hold("running.example");
  CNameLookupPool pool(1, 4);
  const auto resolver = Resolver(names);
  Answers answers;
  const CNameLookupPool::Ticket running = pool.Start(resolver, "running.example", answers.For("running"));
  ASSERT_TRUE(names.WaitInside(1));
  const CNameLookupPool::Ticket queued = pool.Start(resolver, "queued.example", answers.For("queued"));
  ASSERT_NE(pool.Start(resolver, "next.example", answers.For("next")), 0u);
  ASSERT_NE(running, 0u);
  ASSERT_NE(queued, 0u);
  pool.Cancel(running);
  pool.Cancel(queued);
  pool.Cancel(queued);  // twice, and an unknown ticket: nothing
  pool.Cancel(12345);
  names.Release("running.example");

  ASSERT_TRUE(WaitFor([&] { return answers.Has("next"); }, std::chrono::seconds(10)));
  EXPECT_EQ(answers.Of("next"), Address("192.0.2.3"));
  EXPECT_EQ(answers.Count(), 1u);
  EXPECT_EQ(names.Calls("running.example"), 1);
  EXPECT_EQ(names.Calls("queued.example"), 0);
}

// Shut-down never waits for the network: Stop returns while a lookup is still inside the
// resolver, its answer is dropped, and nothing is taken any more.
TEST(NameLookupPoolTest, StopLeavesALookupUnderWayAndDropsItsAnswer) {
  HeldLookups names;
  names.Answer("slow.example", "192.0.2.1");
  names.Hold("slow.example");
  Answers answers;
  {
    CNameLookupPool pool(1, 4);
    const auto resolver = Resolver(names);
    ASSERT_NE(pool.Start(resolver, "slow.example", answers.For("slow")), 0u);
    ASSERT_TRUE(names.WaitInside(1));
    ASSERT_NE(pool.Start(resolver, "other.example", answers.For("other")), 0u);
    pool.Stop();
    EXPECT_EQ(pool.Start(resolver, "late.example", answers.For("late")), 0u);
    EXPECT_EQ(pool.PendingCount(), 0u);
  }
  // The pool is gone and its lookup still waits in the resolver.
  EXPECT_EQ(names.Waiting("slow.example"), 1);
  names.Release("slow.example");
  ASSERT_TRUE(names.WaitInside(0));
  EXPECT_EQ(answers.Count(), 0u);
  EXPECT_EQ(names.Calls("other.example"), 0);
}

}  // namespace
