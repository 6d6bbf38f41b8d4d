// The layout check finds what a picture shows cut, overlapping or crushed, and is quiet on the
// same window laid out well.
#include "tests/support/LayoutCheck.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs a table of small windows through CheckLayout, each built twice by the same builder: once
// with one fault put in and once laid out well. The broken build must yield a fault containing the
// row's text, while the good one must pass LayoutIsClean with no fault of any kind, so a false
// alarm fails the test too. Builders place controls by fixed pixels inside a 400 by 200 window,
// which their numbers rely on. Tab order has its own test, where a layout places three fields and
// only the focus chain changes.
const QString kLong = QStringLiteral("A text that is much wider than the room it is given");

// The name becomes part of the gtest test name, so it must be unique and hold only letters, digits
// and underscores.
struct LayoutCase {
  const char* name;
  // Builds the window; `broken` makes it show the fault, otherwise it is laid out well.
  std::function<void(QWidget& window, bool broken)> build;
  // A part of the fault's text.
  const char* fault;
};

QTreeWidget* Tree(QWidget* parent, const QStringList& header, const QStringList& row) {
  auto* tree = new QTreeWidget(parent);
  tree->setColumnCount(static_cast<int>(header.size()));
  tree->setHeaderLabels(header);
  // Without root decoration the top-level row is not indented, so column 0 gives its whole width
  // to the cell.
  tree->setRootIsDecorated(false);
  new QTreeWidgetItem(tree, row);
  return tree;
}

// Listing the cases creates no widget; the builders do that when a test body calls them.
const std::vector<LayoutCase>& Cases() {
  static const std::vector<LayoutCase> cases = {
      {"ClippedLabel",
       [](QWidget& window, bool broken) {
         auto* label = new QLabel(kLong, &window);
         label->setGeometry(10, 10, broken ? 60 : label->sizeHint().width(), label->sizeHint().height());
       },
       "its text needs"},
      {"WrappedLabelWithoutHeight",
       [](QWidget& window, bool broken) {
         auto* label = new QLabel(kLong + " " + kLong, &window);
         label->setWordWrap(true);
         // Word wrap has to be on already, since heightForWidth gives -1 for a label that does not
         // wrap. One line's height is too little for text that takes several lines at 150 pixels.
         label->setGeometry(10, 10, 150, broken ? label->fontMetrics().height() : label->heightForWidth(150));
       },
       "its text needs"},
      {"ClippedButton",
       [](QWidget& window, bool broken) {
         auto* button = new QPushButton(QStringLiteral("&Import from Favorites..."), &window);
         button->setGeometry(10, 10, broken ? 50 : button->sizeHint().width(), button->sizeHint().height());
       },
       "its text needs"},
      {"ClippedCheckBox",
       [](QWidget& window, bool broken) {
         auto* box = new QCheckBox(QStringLiteral("&Warn when manually closing Corvantile"), &window);
         box->setGeometry(10, 10, broken ? 120 : box->sizeHint().width(), box->sizeHint().height());
       },
       "its text needs"},
      {"ClippedGroupTitle",
       [](QWidget& window, bool broken) {
         auto* group = new QGroupBox(QStringLiteral("System Administrator Error Message"), &window);
         group->setGeometry(10, 10, broken ? 60 : 300, 60);
       },
       "its title needs"},
      {"CutColumnHeader",
       [](QWidget& window, bool broken) {
         // The cells are empty, so the header text is what fails to fit at 30 pixels.
         auto* tree = Tree(&window, {QStringLiteral("Last Accessed"), QStringLiteral("Path")}, {"", ""});
         tree->setGeometry(10, 10, 300, 120);
         tree->setColumnWidth(0, broken ? 30 : tree->header()->sectionSizeHint(0));
       },
       "column 0 'Last Accessed' needs"},
      {"CutCell",
       [](QWidget& window, bool broken) {
         auto* tree = Tree(&window, {QStringLiteral("A"), QStringLiteral("B")}, {kLong, QStringLiteral("b")});
         tree->setGeometry(10, 10, 380, 120);
         if (broken) {
           tree->setColumnWidth(0, 60);
         } else {
           tree->resizeColumnToContents(0);
         }
       },
       "cell 0,0"},
      {"Overlap",
       [](QWidget& window, bool broken) {
         auto* one = new QPushButton(QStringLiteral("One"), &window);
         auto* two = new QPushButton(QStringLiteral("Two"), &window);
         one->setGeometry(10, 10, 80, 30);
         // The first button covers x 10 to 89: a start at 60 overlaps it by 30 pixels, a start at
         // 100 leaves a gap of 10.
         two->setGeometry(broken ? 60 : 100, 10, 80, 30);
       },
       "overlaps"},
      {"Outside",
       [](QWidget& window, bool broken) {
         auto* button = new QPushButton(QStringLiteral("Far"), &window);
         // With a width of 80, 380 ends at 460, beyond the 400 wide window; 300 ends at 380,
         // inside it.
         button->setGeometry(broken ? 380 : 300, 10, 80, 30);
       },
       "lies outside"},
      {"CrushedPane",
       [](QWidget& window, bool broken) {
         auto* splitter = new QSplitter(&window);
         splitter->setGeometry(0, 0, 400, 200);
         // Having the splitter as its parent makes the tree pane 0, with no addWidget call.
         auto* tree = Tree(splitter, {QStringLiteral("Engine")}, {QStringLiteral("Cascaded Proxy Settings")});
         tree->header()->hide();
         // An explicit minimum overrides the tree's own size hint, which would otherwise keep the
         // splitter from making the pane so narrow.
         tree->setMinimumWidth(10);
         splitter->addWidget(new QLabel(QStringLiteral("page"), splitter));
         // The sizes act as weights, because they do not add up to the splitter's 400 pixels: 40
         // to 100 gives the tree roughly 114, and 250 to 100 roughly 285.
         splitter->setSizes({broken ? 40 : 250, 100});
       },
       "splitter pane 0"},
      {"PrintedMnemonic",
       [](QWidget& window, bool broken) {
         auto* label = new QLabel(QStringLiteral("A&vailable buttons:"), &window);
         label->setGeometry(10, 10, 200, 20);
         auto* list = new QLineEdit(&window);
         list->setGeometry(10, 32, 200, 24);
         // A label turns '&' into an underlined letter only when it has a buddy; without one the
         // character is printed.
         if (!broken) label->setBuddy(list);
       },
       "prints its mnemonic"},
      {"LabelApartFromItsField",
       [](QWidget& window, bool broken) {
         auto* label = new QLabel(QStringLiteral("&Lower Address:"), &window);
         auto* edit = new QLineEdit(&window);
         label->setBuddy(edit);
         label->setGeometry(10, 10, 150, 20);
         // The label ends at y 30, so 34 leaves a gap of 4 pixels and 75 a gap of 45.
         edit->setGeometry(10, broken ? 75 : 34, 150, 24);
       },
       "stands apart from its field"},
      {"CutField",
       [](QWidget& window, bool broken) {
         auto* edit = new QLineEdit(QStringLiteral("255.255.255.255"), &window);
         // A line edit's size hint does not follow its text, so the width is measured here, with
         // 24 pixels added for frame and margins.
         const int whole = edit->fontMetrics().horizontalAdvance(edit->text()) + 24;
         edit->setGeometry(10, 10, broken ? whole / 2 : whole, edit->sizeHint().height());
       },
       "its text needs"},
  };
  return cases;
}

class LayoutCheckTest : public testing::TestWithParam<LayoutCase> {};

// One match is enough, so a broken window may report further faults beside the expected one.
bool AnyHas(const std::vector<std::string>& faults, const std::string& part) {
  for (const std::string& fault : faults) {
    if (fault.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST_P(LayoutCheckTest, FindsTheFaultAndPassesTheWindowLaidOutWell) {
  for (bool broken : {true, false}) {
    QWidget window;
    window.resize(400, 200);
    GetParam().build(window, broken);
    // Shown after the build, because children added to a window already on screen stay hidden and
    // the check covers visible controls.
    window.show();
    const std::vector<std::string> faults = tz::test::CheckLayout(&window);
    if (broken) {
      EXPECT_TRUE(AnyHas(faults, GetParam().fault)) << testing::PrintToString(faults);
    } else {
      EXPECT_TRUE(tz::test::LayoutIsClean(&window));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LayoutCheckTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(TabOrderCheck, AChainAgainstTheReadingOrderIsFound) {
  for (bool broken : {true, false}) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QLineEdit(&window);
    auto* second = new QLineEdit(&window);
    auto* third = new QLineEdit(&window);
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addWidget(third);
    if (broken) {
      // The chain becomes first, third, second. First to third goes down and is in order; third to
      // second goes back up, which is the one fault expected.
      QWidget::setTabOrder(first, third);
      QWidget::setTabOrder(third, second);
    }
    window.show();
    const std::vector<std::string> faults = tz::test::CheckTabOrder(&window);
    EXPECT_EQ(faults.size(), broken ? 1u : 0u) << testing::PrintToString(faults);
  }
}

}  // namespace
