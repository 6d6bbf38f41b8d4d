#pragma once

#include "LNM/shared/LnmSharedScope.h"

class QTreeWidget;

// The two-column list of address ranges that the link engine's and the monitor's IP Ranges
// pages show alike: one row selected at a time, "Lower Address" wide enough for the longest
// address in any font, "Upper Address" taking the rest.
void SetUpIpRangeColumns(QTreeWidget& list);
