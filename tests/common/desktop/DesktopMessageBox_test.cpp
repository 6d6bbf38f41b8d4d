#include "common/desktop/DesktopMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/core/MessageBox.h"
#include "tests/support/Wait.h"

namespace {

using testsupport::PumpUntil;

QMessageBox* OpenBox() {
  return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

void Click(QMessageBox& box, QMessageBox::StandardButton which) {
  QAbstractButton* const button = box.button(which);
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
}

class DesktopMessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallDesktopMessageBoxes(); }
  void TearDown() override {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMessageBox*>(widget) != nullptr) delete widget;
    }
    RemoveDesktopMessageBoxes();
  }
};

TEST_F(DesktopMessageBoxTest, TheCallerGoesOnAndTheAnswerComesWithTheClick) {
  struct Case {
    unsigned type;
    QMessageBox::StandardButton clicked;
    int answer;
  };
  for (const Case& c : {Case{tz::kMbYesNo | tz::kMbIconQuestion, QMessageBox::No, tz::kIdNo},
                        Case{tz::kMbYesNo, QMessageBox::Yes, tz::kIdYes},
                        Case{tz::kMbOkCancel, QMessageBox::Cancel, tz::kIdCancel},
                        Case{tz::kMbOk | tz::kMbIconExclamation, QMessageBox::Ok, tz::kIdOk}}) {
    std::optional<int> answer;
    tz::OpenMessageBox("Disconnect now?", "Caption", c.type, [&](int given) { answer = given; });
    // Nothing has waited for the user: the box is open and the answer not yet given.
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(PumpUntil([] { return OpenBox() != nullptr; }));
    QPointer<QMessageBox> box = OpenBox();
    EXPECT_EQ(box->text().toStdString(), "Disconnect now?");
    EXPECT_EQ(box->windowTitle().toStdString(), "Caption");
    // With no window in front the box holds the whole program back, as a waiting box did.
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    Click(*box, c.clicked);
    ASSERT_TRUE(PumpUntil([&] { return answer.has_value() && box.isNull(); }));
    EXPECT_EQ(*answer, c.answer);
  }
}

TEST_F(DesktopMessageBoxTest, ABoxOverAWindowThatGoesIsNeverAnsweredAndLetsGoOfItsHandler) {
  auto* window = new QDialog;
  window->show();
  window->activateWindow();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == window; }));
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  bool answered = false;
  tz::OpenMessageBox("Lost.", "Caption", tz::kMbOk,
                     [&answered, held = std::move(held)](int) { answered = true; });
  ASSERT_TRUE(PumpUntil([] { return OpenBox() != nullptr; }));
  QPointer<QMessageBox> box = OpenBox();
  EXPECT_EQ(box->parentWidget(), window);
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  delete window;
  EXPECT_TRUE(box.isNull());
  EXPECT_FALSE(answered);
  EXPECT_TRUE(watch.expired());
}

// A refused field opens its box and takes the focus at once, while the box is in front: the
// field must have the focus once the box is read.
TEST_F(DesktopMessageBoxTest, AFieldFocusedUnderTheBoxHasTheFocusOnceItIsRead) {
  QDialog window;
  auto* refused = new QLineEdit(&window);
  auto* other = new QLineEdit(&window);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(refused);
  layout->addWidget(other);
  window.show();
  window.activateWindow();
  other->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == other; }));
  tz::OpenMessageBox("Please enter an integer.", "Caption", tz::kMbOk | tz::kMbIconExclamation);
  refused->setFocus();
  ASSERT_TRUE(PumpUntil([] { return OpenBox() != nullptr; }));
  const QPointer<QMessageBox> box = OpenBox();
  Click(*box, QMessageBox::Ok);
  ASSERT_TRUE(PumpUntil([&] { return box.isNull(); }));
  // The window keeps the field as its focus, which it gets back as it is active again (the
  // window system makes it so when the box goes; the offscreen platform does not).
  EXPECT_EQ(window.focusWidget(), refused);
  window.activateWindow();
  EXPECT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == refused; }));
}

TEST_F(DesktopMessageBoxTest, WithoutAnOpenerTheHandlerAnswersBeforeTheCallReturns) {
  RemoveDesktopMessageBoxes();
  std::string shown;
  tz::SetMessageBoxHandler([&](const std::string& text, const std::string&, unsigned) {
    shown = text;
    return static_cast<int>(tz::kIdNo);
  });
  int answer = 0;
  tz::OpenMessageBox("Question?", "Caption", tz::kMbYesNo, [&](int given) { answer = given; });
  EXPECT_EQ(shown, "Question?");
  EXPECT_EQ(answer, tz::kIdNo);
  EXPECT_EQ(OpenBox(), nullptr);
  tz::SetMessageBoxHandler(nullptr);
}

}  // namespace
