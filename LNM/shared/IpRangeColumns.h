#pragma once

#include "LNM/shared/LnmSharedScope.h"

class QTreeWidget;

// The two-column list of address ranges that the link engine's and the monitor's IP Ranges
// pages show alike: one row selected at a time, "Lower Address" wide enough for the longest
// address in any font, "Upper Address" taking the rest.
void SetUpIpRangeColumns(QTreeWidget& list);
// The row that is selected, or -1.
int SelectedRangeRow(const QTreeWidget& list);
// Takes `row` away. The selection `selected` (-1: none) keeps its index, moves to the last row
// past the end, and is empty once the list is; no selection notice comes on the way.
void RemoveRangeRow(QTreeWidget& list, int row, int selected);
