#pragma once

#include "TzOrrery/pages/form/FormPagesScope.h"

#include <cstdint>
#include <functional>
#include <string>

class CTzMachine;
class QLineEdit;
class QWidget;

// What the form pages share when they read their fields and talk about them: the range
// checks with their messages, the focus-loss hook, the numbers of value replies and whether
// the engine is this computer.
namespace form_fields {

inline constexpr unsigned kIconInformation = 0x40;
inline constexpr char kNotAnInteger[] = "Please enter an integer.";
inline constexpr char kRangeFormat[] = "Please enter an integer between %1 and %2.";

// A value reply's decimal number (a sign, then digits; 0 when there is none; past 32 bits the
// low 32 bits, as the engine's store keeps it).
int32_t ParseNumber(const std::string& text);

// Reads a whole integer from the edit and checks it against the range. When it cannot be
// read and `tell` is set, the range message is told (TellRefusal).
bool ReadInteger(QLineEdit* edit, int32_t low, int32_t high, int32_t* value, bool tell = true);

// Tells the user why a field's text is refused and gives the field the focus again, its text
// selected. One box at a time: a step that leaves a refused field (a click on another node)
// is seen by more than one check, and while the first box is open the others only put the
// focus back.
void TellRefusal(const std::string& text, QLineEdit* field);
// Whether a refusal's box is open.
bool IsRefusalOpen();

// Runs `handler` when the widget loses the keyboard focus to another control of the program
// (not when a box or another window takes it, which would otherwise report again and again).
void OnFocusLost(QWidget* widget, std::function<void()> handler);

// Makes a number field as wide as `digits` digits and its frame, no wider: a short number in
// a field across the page reads as a text field.
void FitToDigits(QLineEdit* edit, int digits);

// Chains the keyboard focus through the page's controls in the order its layout shows them:
// rows from top to bottom, the cells of a row from left to right, a group's controls where
// the group stands. The order of creation, which Qt follows otherwise, need not be that.
void TabInLayoutOrder(QWidget* page);

// Whether the session's engine runs on this computer.
bool IsLocalEngine(const CTzMachine& session);

}  // namespace form_fields
