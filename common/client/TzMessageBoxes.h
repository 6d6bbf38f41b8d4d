#pragma once

#include "common/client/ClientScope.h"

#include <memory>
#include <string>

#include "platform/core/MessageBox.h"

// A client program's message boxes that events give rise to (a failed or lost connection, a
// box an engine asks for), with the program's name (client_strings::kAppName) as caption.
// They are opened from a queued call on the user-interface thread, never inside the socket
// notice or dispatch that asked for them. What a box needs is copied into the call.
//
// `busy`, when given, is set while the box is asked for or open and cleared when it closes;
// a caller that finds it set drops its box.
void PostMessageBox(const std::string& text, unsigned type, std::shared_ptr<bool> busy = nullptr);

// Opens a box now, with the program's caption, and goes on: a box that tells, for callers that
// run from the event loop. Nothing waits for it, so nothing runs under its caller meanwhile.
// `answered`, when given, runs with the answer once the user gives it.
void OpenManagerMessageBox(const std::string& text, unsigned type, tz::MessageBoxAnswered answered = {});
