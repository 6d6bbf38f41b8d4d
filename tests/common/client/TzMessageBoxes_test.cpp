#include "common/client/TzMessageBoxes.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <memory>

#include <gtest/gtest.h>

#include "common/desktop/DesktopMessageBox.h"
#include "tests/support/Wait.h"

namespace {

using testsupport::PumpUntil;

QMessageBox* OpenBox() {
  return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

class TzMessageBoxesTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallDesktopMessageBoxes(); }
  void TearDown() override { RemoveDesktopMessageBoxes(); }
};

// A client drops the engine's next box while one is open; the flag must clear however the box
// ends, or the user never hears from the engine again.
TEST_F(TzMessageBoxesTest, TheBusyFlagClearsWhenTheBoxIsAnsweredAndWhenItGoesWithItsWindow) {
  auto busy = std::make_shared<bool>(false);
  ShowManagerMessageBox("first", 0);  // a plain box does not touch the flag
  ASSERT_TRUE(PumpUntil([] { return OpenBox() != nullptr; }));
  QTest::keyClick(OpenBox(), Qt::Key_Return);
  ASSERT_TRUE(PumpUntil([] { return OpenBox() == nullptr; }));

  PostMessageBox("The engine says hello.", 0, busy);
  EXPECT_TRUE(*busy);
  ASSERT_TRUE(PumpUntil([] { return OpenBox() != nullptr; }));
  EXPECT_EQ(OpenBox()->text().toStdString(), "The engine says hello.");
  EXPECT_TRUE(*busy);
  QTest::keyClick(OpenBox(), Qt::Key_Return);
  ASSERT_TRUE(PumpUntil([&] { return !*busy; }));

  auto* window = new QDialog;
  window->show();
  window->activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == window; }));
  PostMessageBox("The engine says goodbye.", 0, busy);
  ASSERT_TRUE(PumpUntil([] { return OpenBox() != nullptr; }));
  QPointer<QMessageBox> box = OpenBox();
  EXPECT_TRUE(*busy);
  delete window;  // the session's dialogs close when the connection ends
  EXPECT_TRUE(box.isNull());
  EXPECT_FALSE(*busy);
}

}  // namespace
