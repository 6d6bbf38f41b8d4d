#pragma once

// What every picture of a window must also pass: a window laid out at the size it opens with
// shows every control whole. CheckLayout lists the faults of one window (empty: none);
// LayoutIsClean wraps it for EXPECT_TRUE, naming each fault. CheckTabOrder lists the places
// where the focus chain of a window goes back against the reading order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

class QWidget;

namespace tz::test {

// Faults of the window's visible controls:
// - a control that does not lie inside its parent (and so its window), or has no room at all;
// - two visible sibling controls that overlap;
// - a label, button, check box, radio button, group title or column header whose text (its
//   mnemonic '&' taken away where the control shows mnemonics) does not fit its contents
//   rectangle at its font; a word-wrapped label is measured wrapped at its width;
// - a label without a buddy that prints a mnemonic '&';
// - a label whose text stands apart from its buddy (neither beside it nor right above it);
// - an item view cell whose text and icon do not fit the cell;
// - a splitter pane narrower than its widest item (or than its own minimum size).
std::vector<std::string> CheckLayout(QWidget* window);

// Consecutive controls of the focus chain that go up or left in reading order, where the
// next control is neither below the one before nor in a column to its right.
std::vector<std::string> CheckTabOrder(QWidget* window);

testing::AssertionResult LayoutIsClean(QWidget* window);
testing::AssertionResult TabOrderIsClean(QWidget* window);

}  // namespace tz::test
