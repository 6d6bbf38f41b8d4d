#pragma once

// A step that a suite's programs run once, after the shared main has made the Qt application
// and before the first test (and its undoing after the last), as a gtest environment. A
// source file of the suite registers it at load time:
//   const testing::Environment* const kStrings = testsupport::AddSuiteSetUp([] { ...; });

#include <functional>
#include <utility>

#include <gtest/gtest.h>

namespace testsupport {

class SuiteSetUp : public testing::Environment {
 public:
  SuiteSetUp(std::function<void()> setUp, std::function<void()> tearDown)
      : m_setUp(std::move(setUp)), m_tearDown(std::move(tearDown)) {}
  void SetUp() override {
    if (m_setUp) m_setUp();
  }
  void TearDown() override {
    if (m_tearDown) m_tearDown();
  }

 private:
  std::function<void()> m_setUp;
  std::function<void()> m_tearDown;
};

// gtest owns the environment; a failed assertion inside `setUp` fails the program's run.
inline const testing::Environment* AddSuiteSetUp(std::function<void()> setUp,
                                                 std::function<void()> tearDown = nullptr) {
  return testing::AddGlobalTestEnvironment(new SuiteSetUp(std::move(setUp), std::move(tearDown)));
}

}  // namespace testsupport
