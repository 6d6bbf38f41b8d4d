#include "common/desktop/LinkControls.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <vector>

#include <gtest/gtest.h>

namespace {

// The cursor the user sees at a point of the window: that of the innermost widget there
// that has one of its own, else the arrow.
Qt::CursorShape ShownCursor(QWidget& window, QPoint at) {
  for (QWidget* widget = window.childAt(at); widget != nullptr; widget = widget->parentWidget()) {
    if (widget->testAttribute(Qt::WA_SetCursor)) return widget->cursor().shape();
    if (widget == &window) break;
  }
  return window.testAttribute(Qt::WA_SetCursor) ? window.cursor().shape() : Qt::ArrowCursor;
}

// A dialog with two links and a plain label; the clicks given to the handler are kept.
struct LinkDialog {
  QWidget window;
  QLabel* web = new QLabel(QStringLiteral("https://www.example.com/"), &window);
  QLabel* mail = new QLabel(QStringLiteral("someone@example.com"), &window);
  QLabel* plain = new QLabel(QStringLiteral("Plain text, no link"), &window);
  std::vector<QWidget*> clicked;
  CLinkControls links{&window, [this](QWidget* link) { clicked.push_back(link); }};

  LinkDialog() {
    auto* layout = new QVBoxLayout(&window);
    layout->setSpacing(20);
    layout->setContentsMargins(20, 20, 20, 20);
    for (QLabel* label : {web, mail, plain}) layout->addWidget(label);
    links.Watch(web);
    links.Watch(mail);
    window.show();
    window.activateWindow();
  }

  QPoint InWindow(QWidget* widget) const { return widget->mapTo(&window, widget->rect().center()); }
};

TEST(LinkControlsTest, TheHandIsOverTheLinksAndTheArrowElsewhere) {
  LinkDialog dialog;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog.window));
  // A link first, then the plain label, the margin between the controls and the other link.
  struct Step {
    QPoint at;
    bool overLink;
  };
  const QPoint margin(5, 5);
  for (const Step& step :
       {Step{dialog.InWindow(dialog.web), true}, Step{dialog.InWindow(dialog.plain), false},
        Step{margin, false}, Step{dialog.InWindow(dialog.mail), true}}) {
    QTest::mouseMove(&dialog.window, step.at);
    // A second move within the same control, which reaches the window behind it as well.
    QTest::mouseMove(&dialog.window, step.at + QPoint(1, 0));
    SCOPED_TRACE(testing::Message() << "at " << step.at.x() << "," << step.at.y());
    EXPECT_EQ(dialog.links.IsOverLink(), step.overLink);
    EXPECT_EQ(ShownCursor(dialog.window, step.at), step.overLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
}

TEST(LinkControlsTest, OnlyALeftClickOnALinkReachesTheHandler) {
  LinkDialog dialog;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog.window));
  QTest::mouseClick(dialog.mail, Qt::RightButton);
  QTest::mouseClick(dialog.plain, Qt::LeftButton);
  QTest::mouseClick(dialog.web, Qt::MiddleButton);
  EXPECT_TRUE(dialog.clicked.empty());
  QTest::mouseClick(dialog.mail, Qt::LeftButton);
  QTest::mouseClick(dialog.web, Qt::LeftButton);
  EXPECT_EQ(dialog.clicked, (std::vector<QWidget*>{dialog.mail, dialog.web}));
}

}  // namespace
