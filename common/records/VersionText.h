#pragma once

#include "common/records/RecordsScope.h"

#include <string>
#include <string_view>

// The version text of every deliverable, four dotted numbers ("2.0.1.0"), from the build's
// project version. Managers and engines compare it cut before its last dot.
std::string GetVersionText();

// A resource-style version ("2, 0, 1, 0") as the dotted text: every comma becomes a dot and
// every blank is dropped. An empty value gives "N/A", the text shown for a missing version.
std::string NormaliseVersionText(std::string_view resourceText);
