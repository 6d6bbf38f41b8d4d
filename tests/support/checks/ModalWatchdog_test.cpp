// A modal loop whose step never comes is closed by the watchdog, which fails the test and
// names the modal; one that ends in time is left alone.
#include "tests/support/ModalWatchdog.h"

#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(ModalWatchdog, ADialogNobodyClosesIsRejectedAndTheTestFails) {
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Stalled step"));
  int result = -1;
  {
    testsupport::ModalWatchdog watchdog(200ms);
    EXPECT_NONFATAL_FAILURE(result = dialog.exec(), "QDialog \"Stalled step\"");
    EXPECT_EQ(watchdog.Closed(), 1);
  }
  EXPECT_EQ(result, QDialog::Rejected);
}

TEST(ModalWatchdog, AMessageBoxAndAMenuAreClosedToo) {
  testsupport::ModalWatchdog watchdog(200ms);
  QMessageBox box(QMessageBox::Question, QStringLiteral("Asked"), QStringLiteral("Go on?"),
                  QMessageBox::Yes | QMessageBox::No);
  EXPECT_NONFATAL_FAILURE(box.exec(), "Asked");
  QMenu menu;
  menu.addAction(QStringLiteral("Row"));
  EXPECT_NONFATAL_FAILURE(menu.exec(QPoint(10, 10)), "QMenu");
  EXPECT_EQ(watchdog.Closed(), 2);
}

TEST(ModalWatchdog, AModalThatEndsInTimeIsLeftAlone) {
  testsupport::ModalWatchdog watchdog(5s);
  QDialog dialog;
  QTimer::singleShot(100ms, &dialog, &QDialog::accept);
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  // The next modal's time starts when it opens, not when the watchdog did.
  QDialog second;
  QTimer::singleShot(100ms, &second, &QDialog::accept);
  EXPECT_EQ(second.exec(), QDialog::Accepted);
  EXPECT_EQ(watchdog.Closed(), 0);
}

}  // namespace
