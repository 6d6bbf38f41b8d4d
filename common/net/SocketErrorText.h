#pragma once

#include "common/net/NetScope.h"

#include <cstdint>
#include <string>

// The text of a socket error for pages and reports: the error's symbolic name, then " - "
// and its description where it has one; "Unknown socket error" for numbers outside the
// table. `socketError` is a Winsock number (platform/net/SocketError.h).
std::string GetErrorText(int socketError);

// The descriptions are the engine's string-table entries 148 to 184 and the unknown-error
// text entry 124; this puts them into the string table (tz::LoadString).
void RegisterSocketErrorStrings();
