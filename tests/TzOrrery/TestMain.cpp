#include <QCoreApplication>

#include <gtest/gtest.h>

#include "TzOrrery/TzOrreryStrings.h"

// The manager runs one user-interface thread with a Qt event loop; its texts come from its
// own string table.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  orrery_strings::RegisterManagerStrings();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
