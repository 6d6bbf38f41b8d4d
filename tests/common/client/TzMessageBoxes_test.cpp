#include "common/client/TzMessageBoxes.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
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

// A client drops the engine's next box while one is open, so the flag must clear when the box is
// answered. A box that events give rise to stands over the whole program: the dialog in front
// when the connection is lost closes with the connection, and must not take the box with it.
TEST_F(TzMessageBoxesTest, AnEventsBoxOutlivesTheWindowInFrontAndClearsItsFlagWhenAnswered) {
  auto busy = std::make_shared<bool>(false);
  OpenManagerMessageBox("first", 0);  // a plain box does not touch the flag
  ASSERT_TRUE(PumpUntil([] { return OpenBox() != nullptr; }));
  QTest::keyClick(OpenBox(), Qt::Key_Return);
  ASSERT_TRUE(PumpUntil([] { return OpenBox() == nullptr; }));

  auto* window = new QDialog;
  window->show();
  window->activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == window; }));
  PostMessageBox("Connection with Corvantile engine has been lost.", 0, busy);
  EXPECT_TRUE(*busy);
  ASSERT_TRUE(PumpUntil([] { return OpenBox() != nullptr; }));
  const QPointer<QMessageBox> box = OpenBox();
  EXPECT_EQ(box->text().toStdString(), "Connection with Corvantile engine has been lost.");
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  delete window;  // the session's dialogs close when the connection ends
  ASSERT_FALSE(box.isNull()) << "the box went unread with the dialog in front";
  EXPECT_TRUE(*busy);
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_TRUE(PumpUntil([&] { return !*busy && box.isNull(); }));
}

// In a program with a main window, a box that events give rise to stands over that window (not
// in the middle of the screen), still over the whole program and still outliving the dialog in
// front.
TEST_F(TzMessageBoxesTest, AnEventsBoxStandsOverTheProgramsMainWindow) {
  QMainWindow main;
  main.setGeometry(420, 300, 360, 260);
  main.show();
  auto* window = new QDialog(&main);
  window->show();
  window->activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == window; }));
  PostMessageBox("Connection with Corvantile engine has been closed.", 0);
  ASSERT_TRUE(PumpUntil([] { return OpenBox() != nullptr && OpenBox()->isVisible(); }));
  const QPointer<QMessageBox> box = OpenBox();
  EXPECT_EQ(box->parentWidget(), &main);
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  EXPECT_TRUE(main.frameGeometry().contains(box->frameGeometry().center()))
      << box->frameGeometry().x() << "," << box->frameGeometry().y();
  delete window;
  ASSERT_FALSE(box.isNull());
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_TRUE(PumpUntil([&] { return box.isNull(); }));
}

// A box the user's step asks for (a field refused) stands over the window it is about.
TEST_F(TzMessageBoxesTest, AStepsBoxStandsOverTheWindowInFront) {
  auto* window = new QDialog;
  window->show();
  window->activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == window; }));
  OpenManagerMessageBox("Name cannot be blank.", 0x30);
  ASSERT_TRUE(PumpUntil([] { return OpenBox() != nullptr; }));
  const QPointer<QMessageBox> box = OpenBox();
  EXPECT_EQ(box->parentWidget(), window);
  delete window;
  EXPECT_TRUE(box.isNull());
}

}  // namespace
