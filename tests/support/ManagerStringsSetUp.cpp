// For suites of the manager's session: the manager's own string table, registered before the
// first test as the manager registers it when it starts.
#include "TzOrrery/session/TzOrreryStrings.h"
#include "tests/support/SuiteSetUp.h"

namespace {

const testing::Environment* const kManagerStrings =
    testsupport::AddSuiteSetUp([] { orrery_strings::RegisterManagerStrings(); });

}  // namespace
