#include "LNM/shared/IpRangeColumns.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QString>
#include <QTreeWidget>
#include <algorithm>

void SetUpIpRangeColumns(QTreeWidget& list) {
  list.setSelectionMode(QAbstractItemView::SingleSelection);
  list.setRootIsDecorated(false);
  list.setUniformRowHeights(true);
  list.setAllColumnsShowFocus(true);
  list.setHeaderLabels({QStringLiteral("Lower Address"), QStringLiteral("Upper Address")});
  list.header()->setStretchLastSection(true);
  list.header()->setSectionsMovable(false);
  // The lower column holds the longest address with room to spare, whatever the font.
  const int widest = list.fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255"));
  list.setColumnWidth(
      0, std::max(widest, list.header()->sectionSizeHint(0)) + 3 * list.fontMetrics().averageCharWidth());
}

int SelectedRangeRow(const QTreeWidget& list) {
  if (list.selectedItems().isEmpty()) return -1;
  return list.indexOfTopLevelItem(list.currentItem());
}

void RemoveRangeRow(QTreeWidget& list, int row, int selected) {
  {
    // Qt moves the selection itself when a row goes; it is set below.
    const QSignalBlocker quiet(&list);
    delete list.takeTopLevelItem(row);
    list.clearSelection();
    list.setCurrentItem(nullptr);
  }
  const int count = list.topLevelItemCount();
  if (selected >= 0 && count > 0) list.setCurrentItem(list.topLevelItem(std::min(selected, count - 1)));
}
