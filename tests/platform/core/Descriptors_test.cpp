/*
 * Exercises raising the process's soft descriptor limit and probing for free descriptors. Both
 * tests change the limit of the whole process, so the test class saves it on construction and
 * restores it in TearDown, even after a failed assertion.
 */
#include "platform/core/Descriptors.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace {

rlimit CurrentLimit() {
  rlimit limit{};
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  return limit;
}

// Puts the soft limit back as it was when the test began.
class DescriptorLimit : public ::testing::Test {
 protected:
  void TearDown() override { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
  rlimit m_saved = CurrentLimit();
};

TEST_F(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit lowered = m_saved;
  // Only the soft limit moves, since an unprivileged process could not raise a lowered hard one
  // again. The minimum keeps the value valid where the hard limit is below 256.
  lowered.rlim_cur = std::min<rlim_t>(m_saved.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(tz::DescriptorLimit(), lowered.rlim_cur);

  EXPECT_EQ(tz::RaiseDescriptorLimit(), m_saved.rlim_max);
  EXPECT_EQ(CurrentLimit().rlim_cur, m_saved.rlim_max);
  EXPECT_EQ(tz::DescriptorLimit(), m_saved.rlim_max);
}

TEST_F(DescriptorLimit, TheProbeTellsHowManyAreLeftAndLeavesNoneOpen) {
  size_t open = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
  rlimit tight = m_saved;
  // The count includes the iterator's own descriptor, closed by now: with 6 counted and no gaps in
  // the numbers, the limit is 22 and 17 are free.
  tight.rlim_cur = static_cast<rlim_t>(open + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

  // Everything up to the limit taken, but two.
  std::vector<int> taken;
  for (int i = 0; i < 64; ++i) {
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0) break;
    taken.push_back(fd);
  }
  ASSERT_GE(taken.size(), 2u);
  ASSERT_LT(taken.size(), 64u) << "the limit did not hold";
  for (int i = 0; i < 2; ++i) {
    ::close(taken.back());
    taken.pop_back();
  }
  EXPECT_TRUE(tz::HasFreeDescriptors(2));
  EXPECT_FALSE(tz::HasFreeDescriptors(3));
  // The probes themselves are gone again.
  EXPECT_TRUE(tz::HasFreeDescriptors(2));
  for (const int fd : taken) ::close(fd);
}

}  // namespace
