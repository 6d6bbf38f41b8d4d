// For suites whose code shows the engine's texts: its string table, registered before the
// first test as the engine registers it when it starts.
#include "engine/seams/EngineStrings.h"
#include "tests/support/SuiteSetUp.h"

namespace {

const testing::Environment* const kEngineStrings =
    testsupport::AddSuiteSetUp([] { engine_strings::Register(); });

}  // namespace
