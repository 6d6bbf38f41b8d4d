/*
 * Sets up Qt and the engine's strings before running the tests.
 */
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "engine/control/EngineStrings.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  engine_strings::Register();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
