/*
 * Shows a machine node's records as rows of a sortable list and keeps the two in step. A row holds
 * just its record's id, and the record is looked up in the node when needed, so a row can outlive
 * it. A page inserts its columns, then calls FillFromNode and FillRows; later changes arrive as
 * hints through OnUpdate. The inner list widget passes keys, clicks and drags to the page. Row
 * activation, menu choices and dropped addresses are queued, so they run after the current event
 * has ended. Sort order and column layout are kept in the settings under the list's name.
 */
#include "TzOrrery/pages/list/ItemListView.h"

#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <utility>

#include "TzOrrery/dialogs/RecordDialogs.h"
#include "TzOrrery/pages/DroppedUrls.h"
#include "TzOrrery/pages/TzCommand.h"
#include "TzOrrery/pages/list/FileTypeList.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryAppBase.h"
#include "TzOrrery/session/TzOrreryDoc.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "common/client/TzMessageBoxes.h"
#include "common/desktop/MenuItemList.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"

namespace {

// Column 0 of a row keeps the record's object id under this role; the visible texts are never used
// to find a record.
constexpr int kIdRole = Qt::UserRole + 1;
// InsertListColumn ignores positions from 100 up, so a wrong position cannot make the header grow
// without bound.
constexpr int kMaxColumns = 100;

// Draws a selected row's highlight only in its first column when the list does not select
// whole rows.
class CReportDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The option is const, so a copy is changed. This affects painting alone: the selection model
    // still holds the whole row, and SelectedRows sees it as selected.
    QStyleOptionViewItem cell(option);
    if (!m_fullRow && index.column() != 0) cell.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    QStyledItemDelegate::paint(painter, cell, index);
  }
  bool m_fullRow = true;
};

// The report control: passes its keys, clicks and drags to the page, and draws and selects
// as the list style says.
class CReportList : public QTreeWidget {
 public:
  CReportList(CItemListView& view, QWidget* parent)
      : QTreeWidget(parent), m_view(view), m_delegate(new CReportDelegate(this)) {
    setRootIsDecorated(false);
    // DrawGridLines relies on this too: it steps down the pane by the first row's height.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    // Makes a right click raise customContextMenuRequested, which the page's constructor connects
    // to ShowContextMenu.
    setContextMenuPolicy(Qt::CustomContextMenu);
    setItemDelegate(m_delegate);
    header()->setSectionsClickable(true);
    header()->setSectionsMovable(true);
    // The last column keeps its own width. If it stretched, the window's spare space would become
    // part of the width that the page measures and stores.
    header()->setStretchLastSection(false);
  }

  void SetStyleBits(int32_t style) {
    m_style = style;
    m_delegate->m_fullRow = (style & CItemListView::kFullRowSelect) != 0;
    setAllColumnsShowFocus(m_delegate->m_fullRow);
    // Without tracking, Qt sends move events only while a button is down, and track select acts
    // only while none is.
    setMouseTracking((style & CItemListView::kTrackSelect) != 0);
    header()->setSectionsMovable((style & CItemListView::kHeaderDragDrop) != 0);
    // The delegate's flag and the grid lines change what is drawn without telling Qt, so the pane
    // is repainted here.
    viewport()->update();
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_F10 && (event->modifiers() & Qt::ShiftModifier)) ||
        event->key() == Qt::Key_Menu) {
      // False places the menu at the current row instead of at the mouse pointer, which may be
      // anywhere when a key is used.
      m_view.ShowContextMenu(false);
      return;
    }
    // Keys held with Ctrl, Shift or Alt go to the tree widget. The keypad modifier is let through
    // so that the keypad's Enter works like Return.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
      if (m_view.OnListKey(event->key())) return;
    }
    QTreeWidget::keyPressEvent(event);
  }
  // Without full-row selection a row is taken only by its first column; the other cells are
  // empty space to the mouse.
  void mousePressEvent(QMouseEvent* event) override {
    m_pressed = QPersistentModelIndex();
    m_afterDoubleClick = false;
    QTreeWidgetItem* row = RowAt(event->position().toPoint());
    // A cell was hit, but RowAt refuses it: a later column without full-row selection. The base
    // class would select the row, so it is not called, and a plain click clears the selection as a
    // click on empty space would.
    if (row == nullptr && itemAt(event->position().toPoint()) != nullptr) {
      if (!(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))) clearSelection();
      setFocus(Qt::MouseFocusReason);
      event->accept();
      return;
    }
    if (event->button() == Qt::LeftButton && row != nullptr) {
      m_pressed = indexFromItem(row);
      // Read before the base class handles the press, because that selects the row, and afterwards
      // every pressed row would look as if it had been selected before.
      m_pressedWasSelected = row->isSelected() && SelectedCount() == 1;
    }
    QTreeWidget::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A row the engine removed between press and release is gone from the index too.
    const QPersistentModelIndex pressedIndex = m_pressed;
    // The press state is copied and then reset before anything else, so that no early return below
    // can leave it behind for the next release.
    const bool wasSelected = m_pressedWasSelected;
    const bool afterDoubleClick = m_afterDoubleClick;
    m_pressed = QPersistentModelIndex();
    m_afterDoubleClick = false;
    QTreeWidget::mouseReleaseEvent(event);
    QTreeWidgetItem* pressed = pressedIndex.isValid() ? itemFromIndex(pressedIndex) : nullptr;
    if (event->button() != Qt::LeftButton || afterDoubleClick || pressed == nullptr) return;
    // Releasing over another row, or over none, cancels the click.
    if (RowAt(event->position().toPoint()) != pressed) return;
    // One click opens a row; two clicks open one that was already the selected row.
    if ((m_style & CItemListView::kSingleClickActivate) ||
        ((m_style & CItemListView::kTwoClickActivate) && wasSelected)) {
      m_view.ActivateRow(pressed);
    }
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    QTreeWidgetItem* row = RowAt(event->position().toPoint());
    if (row == nullptr) {
      // Nothing to open here: empty space, or a later column when whole rows are not selected. The
      // base class is left out so that it does not act on the cell.
      event->accept();
    } else {
      QTreeWidget::mouseDoubleClickEvent(event);
      // With one-click activation its first click has opened the row already.
      if (event->button() == Qt::LeftButton && !(m_style & CItemListView::kSingleClickActivate)) {
        m_view.ActivateRow(row);
      }
    }
    m_pressed = QPersistentModelIndex();
    // Qt sends one more release after a double-click. This flag makes mouseReleaseEvent ignore it,
    // so the row is not opened a second time.
    m_afterDoubleClick = true;
  }
  // Track select: the row under the pointer becomes the selected one.
  void mouseMoveEvent(QMouseEvent* event) override {
    if ((m_style & CItemListView::kTrackSelect) && event->buttons() == Qt::NoButton) {
      QTreeWidgetItem* row = RowAt(event->position().toPoint());
      // Skips the work when the row is already the sole selected one, which is the usual case as
      // the pointer moves within a row.
      if (row != nullptr && (!row->isSelected() || SelectedCount() != 1)) {
        setCurrentItem(row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      }
    }
    QTreeWidget::mouseMoveEvent(event);
  }
  void paintEvent(QPaintEvent* event) override {
    QTreeWidget::paintEvent(event);
    // Drawn after the base class has painted the rows, or their backgrounds would cover the lines.
    if (m_style & CItemListView::kGridLines) DrawGridLines();
  }
  void dragEnterEvent(QDragEnterEvent* event) override {
    Answer(event, m_view.OnDragEnter(*event->mimeData(), event->modifiers()));
  }
  void dragMoveEvent(QDragMoveEvent* event) override { Answer(event, m_view.OnDragOver(event->modifiers())); }
  void dragLeaveEvent(QDragLeaveEvent* event) override {
    m_view.OnDragLeave();
    event->accept();
  }
  void dropEvent(QDropEvent* event) override {
    if (m_view.OnDrop(*event->mimeData(), event->modifiers())) {
      // A successful drop is reported as a copy even when the pointer showed a move, so a source
      // that deletes what it has moved keeps its data.
      event->setDropAction(Qt::CopyAction);
      event->accept();
    } else {
      event->setDropAction(Qt::IgnoreAction);
      event->ignore();
    }
  }

 private:
  // Counts rows, not cells: a selected row in a list of two columns counts once.
  int SelectedCount() const { return static_cast<int>(selectionModel()->selectedRows().size()); }
  // The row whose item the point lies on (its first column unless whole rows are selected).
  QTreeWidgetItem* RowAt(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) return nullptr;
    // This test is what makes the later columns dead to clicks, double-clicks and tracking when
    // the style lacks full-row selection.
    if (!(m_style & CItemListView::kFullRowSelect) && index.column() != 0) return nullptr;
    return itemFromIndex(index);
  }
  // Lines between the columns over the whole pane, and below every row's height from the
  // first row down, as far as the pane reaches.
  void DrawGridLines() {
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Mid));
    const int bottom = viewport()->height();
    const int right = viewport()->width();
    // Walks the columns in the order shown, which the user may have changed. The line takes a
    // column's last pixel: one starting at 0 and 180 wide gets its line at x = 179.
    for (int visual = 0; visual < header()->count(); ++visual) {
      const int logical = header()->logicalIndex(visual);
      if (header()->isSectionHidden(logical)) continue;
      const int x = header()->sectionViewportPosition(logical) + header()->sectionSize(logical) - 1;
      if (x >= 0 && x < right) painter.drawLine(x, 0, x, bottom);
    }
    if (topLevelItemCount() == 0) return;
    const QRect first = visualItemRect(topLevelItem(0));
    const int height = first.height();
    if (height <= 0) return;
    // The right edge of the column shown last. Row lines stop there, or at the pane's edge if that
    // comes first.
    const int lastColumn = header()->sectionViewportPosition(header()->logicalIndex(header()->count() - 1)) +
                           header()->sectionSize(header()->logicalIndex(header()->count() - 1));
    const int width = std::min(right, lastColumn);
    // From the row at the pane's top edge (rows above it are scrolled away).
    int y = first.top() + height - 1;
    // Moves y down by whole rows until it is inside the pane. With the first row's top at -50 and
    // a height of 20, y starts at -31; 31 / 20 + 1 gives 2 rows, so y becomes 9, the bottom of the
    // third row.
    if (y < 0) y += ((-y) / height + 1) * height;
    for (int lines = 0; y < bottom && lines < 10000; y += height, ++lines) painter.drawLine(0, y, width, y);
  }
  // Turns the page's effect number into Qt's answer: 0 refuses, 2 is a move, and any other value
  // is a copy. OnDragOver yields these numbers.
  static void Answer(QDropEvent* event, int effect) {
    if (effect == 0) {
      event->setDropAction(Qt::IgnoreAction);
      event->ignore();
      return;
    }
    event->setDropAction(effect == 2 ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
  }
  CItemListView& m_view;
  CReportDelegate* m_delegate;
  // In force until the page's constructor applies the stored style.
  int32_t m_style = CItemListView::kHeaderDragDrop | CItemListView::kFullRowSelect;
  // The row under the last left press. It is a persistent index because rows may be removed or
  // moved before the release; it turns invalid if the row goes.
  QPersistentModelIndex m_pressed;
  bool m_pressedWasSelected = false;
  bool m_afterDoubleClick = false;
};

// The pictures of the program's icon ids: the style's standard images stand in for them.
QIcon PageIcon(uint32_t id) {
  namespace r = orrery_resources;
  // Built on the first call and shared by all pages. An id that is not in the map gets the plain
  // file picture.
  static const std::map<uint32_t, QStyle::StandardPixmap> kIcons = {
      {r::kIconUserRequest, QStyle::SP_FileIcon},
      {r::kIconPrefetchRequest, QStyle::SP_BrowserReload},
      {r::kIconTunnelRequest, QStyle::SP_DriveNetIcon},
      {r::kIconScheduledRequest, QStyle::SP_FileDialogDetailedView},
      {r::kIconUser, QStyle::SP_ComputerIcon},
      {r::kIconSchedulerClient, QStyle::SP_FileDialogInfoView},
      {r::kIconPrefetchClient, QStyle::SP_BrowserReload},
      {r::kIconBannedSite, QStyle::SP_MessageBoxCritical},
      {r::kIconApprovedSite, QStyle::SP_DialogApplyButton},
      {r::kIconDontCacheSite, QStyle::SP_DriveHDIcon},
      {r::kIconFilterSite, QStyle::SP_FileDialogContentsView},
      {r::kIconScheduleItem, QStyle::SP_FileDialogInfoView},
      {r::kIconDeleteWhenDone, QStyle::SP_TrashIcon},
      {r::kIconScheduleDisabled, QStyle::SP_MediaPause},
      {r::kIconScheduleNever, QStyle::SP_BrowserStop},
      {r::kIconListDownload, QStyle::SP_DriveNetIcon},
      {r::kIconScheduleDone, QStyle::SP_DialogApplyButton},
      {r::kIconScheduleFailed, QStyle::SP_MessageBoxCritical},
  };
  const auto found = kIcons.find(id);
  return QApplication::style()->standardIcon(found != kIcons.end() ? found->second : QStyle::SP_FileIcon);
}

// The index counts from the page's m_stockBase, not from the start of its image list. The default
// case serves the picture for other files.
QIcon StockIcon(int index) {
  QStyle* style = QApplication::style();
  switch (index) {
    case CItemListView::kStockWebPage:
      return style->standardIcon(QStyle::SP_DirLinkIcon);
    case CItemListView::kStockHost:
      return style->standardIcon(QStyle::SP_DriveNetIcon);
    default:
      return style->standardIcon(QStyle::SP_FileIcon);
  }
}

bool SameNoCase(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has. The
  // characters are taken as unsigned since tolower is undefined for negative values other than
  // EOF.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

CItemListView::CItemListView(CTzOrreryDoc& document, CTzMachineItem* node, std::string listName,
                             std::vector<uint32_t> pageImages, int32_t defaultSortKey,
                             CompareFunction compare, uint32_t helpId, QWidget* parent)
    : CTzOrreryView(document, node, parent, false),
      m_listName(std::move(listName)),
      m_compare(compare),
      m_defaultSortKey(defaultSortKey),
      m_helpId(helpId) {
  m_arrangeBy = m_settings.GetArrangeBy(m_listName);
  // A negative key means that no order is stored yet. The page's default is taken and written
  // back, so later readers of the setting find it.
  if (m_arrangeBy < 0) {
    m_arrangeBy = m_defaultSortKey;
    m_settings.SetArrangeBy(m_listName, m_arrangeBy);
  }
  // Image indexes must stay fixed once given out. The page's own pictures come first, so
  // GetImage(0) is its first; the stock ones follow from m_stockBase; GetUrlImage appends further
  // ones at the end. With one page picture, m_stockBase is 1.
  for (uint32_t id : pageImages) m_images.push_back(PageIcon(id));
  m_stockBase = static_cast<int32_t>(m_images.size());
  for (int i = 0; i < kStockCount; ++i) m_images.push_back(StockIcon(i));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_list = new CReportList(*this, this);
  m_list->setIconSize(QSize(16, 16));
  m_list->setColumnCount(0);
  layout->addWidget(m_list);
  // Focus given to the page goes to the list, where the keys are handled.
  setFocusProxy(m_list);
  connect(m_list->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { OnHeaderClicked(column); });
  // A width that this page did not give (the user dragged the column's edge or double-clicked
  // it) is the user's: kept from then on, and stored.
  connect(m_list->header(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
    // InsertListColumn and FitColumns raise m_sizingColumns around their own resizing, so those
    // changes do not pass for the user's. The upper bound skips columns that have not been
    // registered yet.
    if (!m_sizingColumns && column >= 0 && column < static_cast<int>(m_fitWidths.size()))
      m_fitWidths[column] = false;
  });
  // Texts set after a row was added arrive here. AddRecordRow inserts an empty row and then fills
  // it, so this is where new records widen their columns.
  connect(m_list->model(), &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            FitColumns(topLeft.parent(), topLeft.row(), bottomRight.row(), topLeft.column(),
                       bottomRight.column());
          });
  connect(m_list->model(), &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex& parent, int first, int last) {
            FitColumns(parent, first, last, 0, m_list->columnCount() - 1);
          });
  connect(m_list, &QWidget::customContextMenuRequested, this,
          [this](const QPoint&) { ShowContextMenu(true); });
  ApplyListStyle();
}

CItemListView::~CItemListView() {
  // The popup belongs to the main window: a page replaced while its menu runs must not take
  // the menu with it. An open one is closed and left to its owner; a closed one goes later.
  if (m_menu) {
    if (m_menu->isVisible()) {
      m_menu->close();
    } else {
      m_menu->deleteLater();
    }
  }
  QHeaderView* header = m_list->header();
  for (int column = 0; column < m_list->columnCount(); ++column) {
    // A column that follows what it holds is stored as one (no width), so the next showing
    // fits it again; only a width the user set is kept.
    const bool fitted = column < static_cast<int>(m_fitWidths.size()) && m_fitWidths[column];
    m_settings.SetColumnWidth(m_listName, column, fitted ? kFittedWidth : header->sectionSize(column));
    // Here the number is a position in the header, not a column: the setting says which column
    // stands at that position, and FillFromNode reads it the same way.
    m_settings.SetColumnOrder(m_listName, column, header->logicalIndex(column));
  }
}

CTzOrreryAppBase* CItemListView::App() const {
  // Null for a page without a node, so callers must check before using it.
  return GetNode() != nullptr ? &GetNode()->GetSession().GetApp() : nullptr;
}

void CItemListView::ApplyListStyle() {
  // The cast holds because the constructor makes m_list a CReportList. OnUpdate calls this again
  // when the list style changes.
  static_cast<CReportList*>(m_list)->SetStyleBits(m_settings.GetListStyle());
}

bool CItemListView::IsCommandEnabled(int32_t commandId) const {
  switch (commandId) {
    case kCmdEdit:
      // Edit needs exactly one selected row, as EditSelected does; Delete takes one or more.
      return TakesEdit() && SelectedRows().size() == 1;
    case kCmdDelete:
      return TakesDelete() && !SelectedRows().empty();
    default:
      return false;
  }
}

void CItemListView::ActivateRow(QTreeWidgetItem* row) {
  if (row == nullptr) return;
  // The page's open runs a dialog: never inside the list's own mouse handling.
  const QPointer<CItemListView> self(this);
  // The id is carried instead of the row pointer, because the row may be deleted before the queued
  // call runs. If no row has the id by then, nothing opens.
  const uint32_t id = IdOf(row);
  QMetaObject::invokeMethod(
      this,
      [self, id] {
        if (!self) return;
        if (QTreeWidgetItem* found = self->FindItemByRecord(id)) self->OpenItem(found);
      },
      Qt::QueuedConnection);
}

int CItemListView::CompareNoCase(const std::string& a, const std::string& b) {
  // The result is negative, zero or positive, as a sort comparison needs. Both strings are read as
  // UTF-8, so case is ignored beyond plain ASCII too.
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive);
}

bool CItemListView::IsSortReversed() const {
  return m_settings.GetSortReversed(m_listName) != 0;
}

bool CItemListView::IsAutoArrange() const {
  return m_settings.GetAutoArrange(m_listName) != 0;
}

void CItemListView::InsertListColumn(int position, const std::string& caption, int defaultWidth) {
  if (position < 0 || position >= kMaxColumns) return;
  if (m_list->columnCount() <= position) m_list->setColumnCount(position + 1);
  m_list->headerItem()->setText(position, QString::fromStdString(caption));
  // Columns may be inserted with gaps: any skipped position gets a default width of 100 and,
  // below, no fitting to its contents.
  if (static_cast<int>(m_defaultWidths.size()) <= position) m_defaultWidths.resize(position + 1, 100);
  m_defaultWidths[position] = defaultWidth;
  if (static_cast<int>(m_fitWidths.size()) <= position) m_fitWidths.resize(position + 1, false);
  const int stored = m_settings.GetColumnWidth(m_listName, position, kFittedWidth);
  // A missing, zero or negative width means that the column follows its contents. A positive one
  // was set by the user and is restored as it was.
  m_fitWidths[position] = stored <= 0;
  // Keeps the sectionResized handler from taking the resizing below for the user's, which would
  // switch off the fitting just set.
  const QScopedValueRollback<bool> sizing(m_sizingColumns, true);
  if (stored > 0) {
    m_list->header()->resizeSection(position, stored);
  } else {
    // The given width is a least one: the caption, at this font, may need more.
    m_list->header()->resizeSection(position,
                                    std::max(defaultWidth, m_list->header()->sectionSizeHint(position)));
  }
}

// Widens fitted columns for the given rows and never narrows them. A column 180 wide grows to 210
// for a text that needs 210, and stays at 180 for one that needs 90.
void CItemListView::FitColumns(const QModelIndex& parent, int firstRow, int lastRow, int firstColumn,
                               int lastColumn) {
  constexpr int kMaxRowsMeasured = 1000;
  QAbstractItemModel* model = m_list->model();
  QHeaderView* header = m_list->header();
  // Measures at most 1000 rows of the range, to bound the cost of a long one: rows 0 to 4999
  // become 0 to 999. Wider texts further down do not count in that call.
  lastRow = std::min(lastRow, firstRow + kMaxRowsMeasured - 1);
  lastColumn = std::min(lastColumn, static_cast<int>(m_fitWidths.size()) - 1);
  const QScopedValueRollback<bool> sizing(m_sizingColumns, true);
  for (int column = std::max(firstColumn, 0); column <= lastColumn; ++column) {
    if (!m_fitWidths[column]) continue;
    int need = 0;
    for (int row = std::max(firstRow, 0); row <= lastRow; ++row) {
      need = std::max(need, m_list->sizeHintForIndex(model->index(row, column, parent)).width());
    }
    // In a list that shows branch marks, the first column also has to hold the indentation, which
    // the cell's size hint leaves out.
    if (column == 0 && m_list->rootIsDecorated()) need += m_list->indentation();
    if (need > header->sectionSize(column)) header->resizeSection(column, need);
  }
}

void CItemListView::SetColumnText(QTreeWidgetItem* row, int column, const std::string& text) {
  // A null row or a column outside the list is ignored. Setting the text also raises dataChanged,
  // which widens a fitted column if needed.
  if (row != nullptr && column >= 0 && column < m_list->columnCount()) {
    row->setText(column, QString::fromStdString(text));
  }
}

void CItemListView::FillFromNode() {
  CTzMachineItem* node = GetNode();
  if (node != nullptr) {
    // Messages that the node kept are passed on as if they had just come, so a page opened late
    // still learns of them.
    for (size_t i = 0; i < node->GetKeptMessageCount(); ++i) OnKeptMessage(node->GetKeptMessage(i));
  }
  // The stored order is used only when it names every column once.
  const int count = m_list->columnCount();
  // Indexed by position from the left, holding the column to show there. For two columns, 1 and 0
  // swap them; 1 and 1 names a column twice, so the whole stored order is dropped.
  std::vector<int> order(count);
  std::vector<bool> seen(count, false);
  bool valid = true;
  for (int visual = 0; visual < count; ++visual) {
    order[visual] = m_settings.GetColumnOrder(m_listName, visual, visual);
    if (order[visual] < 0 || order[visual] >= count || seen[order[visual]]) {
      valid = false;
      break;
    }
    seen[order[visual]] = true;
  }
  if (valid) {
    QHeaderView* header = m_list->header();
    // Goes from left to right, so a move never disturbs positions already settled: the column
    // wanted next still stands at or to the right of its place. For the order 2, 0, 1, moving
    // column 2 to the front settles all three.
    for (int visual = 0; visual < count; ++visual)
      header->moveSection(header->visualIndex(order[visual]), visual);
  }
  // Asked for last, when the columns and their order are ready for whatever arrives.
  if (node != nullptr) node->RequestData();
}

uint32_t CItemListView::IdOf(const QTreeWidgetItem* row) const {
  // A null row gives 0.
  return row != nullptr ? row->data(0, kIdRole).toUInt() : 0;
}

CTzObject* CItemListView::RecordOf(const QTreeWidgetItem* row) const {
  if (row == nullptr || GetNode() == nullptr) return nullptr;
  // The record belongs to the node, and null means that it is no longer there. Callers must check,
  // and must not keep the pointer across anything that lets the node change.
  return GetNode()->FindRecord(IdOf(row));
}

// Searches from the top and returns the first match. The record pointer is written only when a row
// is found, and may then be null if the node has dropped the record.
QTreeWidgetItem* CItemListView::FindItemByRecord(uint32_t id, CTzObject** record) const {
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = m_list->topLevelItem(i);
    if (IdOf(row) != id) continue;
    if (record != nullptr) *record = RecordOf(row);
    return row;
  }
  return nullptr;
}

void CItemListView::RemoveItemByRecord(uint32_t id) {
  QTreeWidgetItem* row = FindItemByRecord(id);
  if (row == nullptr) return;
  // Deleting the item also takes it out of the list and drops its selection.
  delete row;
  if (m_list->currentItem() == nullptr && m_list->topLevelItemCount() > 0) {
    // Gives the keyboard a row to start from. NoUpdate leaves the selection alone, so no row
    // becomes selected, and thus open to Delete, without the user's choice.
    m_list->setCurrentItem(m_list->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
  }
}

QTreeWidgetItem* CItemListView::AddRecordRow(const CTzObject& record, bool fromNotification) {
  auto* row = new QTreeWidgetItem();
  // The id is set before the row joins the list, so a search never meets a row without one.
  row->setData(0, kIdRole, record.GetObjectId());
  m_list->addTopLevelItem(row);
  FillRow(row, record);
  // Sorting here is for single additions. FillRows passes false and sorts once at the end, instead
  // of once per record.
  if (fromNotification && IsAutoArrange()) SortByKey(-1);
  return row;
}

void CItemListView::RewriteRow(const CTzObject& record) {
  // An unknown record is ignored. The row keeps its place even if the changed field is the one
  // sorted by, until the next sort.
  if (QTreeWidgetItem* row = FindItemByRecord(record.GetObjectId())) FillRow(row, record);
}

void CItemListView::FillRows() {
  // No repainting while rows are added one by one; it must be switched on again below or the list
  // would stay frozen.
  m_list->setUpdatesEnabled(false);
  if (CTzMachineItem* node = GetNode()) {
    for (size_t i = 0; i < node->GetRecordCount(); ++i) AddRecordRow(*node->GetRecord(i), false);
  }
  if (IsAutoArrange()) SortByKey(-1);
  m_list->setUpdatesEnabled(true);
  if (m_list->currentItem() == nullptr && m_list->topLevelItemCount() > 0) {
    m_list->setCurrentItem(m_list->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
  }
}

int CItemListView::ColumnOfKey(int32_t key) const {
  for (int column = 0; column < m_list->columnCount(); ++column) {
    // Returns the first column with this key, or -1 if none has it. SortByKey then falls back to
    // column 0, while GetListCommandState disables the command.
    if (GetColumnSortKey(column) == key) return column;
  }
  return -1;
}

void CItemListView::SortByKey(int32_t key) {
  // A negative key sorts again in the current order; only a chosen key flips it.
  if (key >= 0) {
    // Choosing the current key again turns the order round; another key starts ascending. With key
    // 3 ascending, choosing 3 gives descending, and then choosing 7 gives ascending by 7.
    if (key == m_arrangeBy) {
      m_settings.SetSortReversed(m_listName, IsSortReversed() ? 0 : 1);
    } else {
      m_settings.SetSortReversed(m_listName, 0);
      m_arrangeBy = key;
    }
    m_settings.SetArrangeBy(m_listName, m_arrangeBy);
  }
  const int found = ColumnOfKey(m_arrangeBy);
  const int column = found < 0 ? 0 : found;
  if (m_compare == nullptr) return;
  // The comparison gets the column index, not the key, with kDescending set as a flag beside it:
  // column 1 descending is 1 | kDescending.
  SortRows(static_cast<uint32_t>(column) | (IsSortReversed() ? kDescending : 0));
  ShowArrow(column);
}

void CItemListView::OnHeaderClicked(int column) {
  const int32_t key = GetColumnSortKey(column);
  uint32_t param = static_cast<uint32_t>(column);
  // A second click on the column already sorted ascending makes it descending; any other click
  // gives ascending. This must precede the update of m_arrangeBy below, or each column would look
  // like the current one.
  if (key == m_arrangeBy && !IsSortReversed()) param |= kDescending;
  // Stored before ShowArrow runs, because that reads the direction from the settings.
  m_settings.SetSortReversed(m_listName, (param & kDescending) ? 1 : 0);
  if (m_compare != nullptr) {
    SortRows(param);
    ShowArrow(column);
  } else {
    m_list->header()->setSortIndicatorShown(false);
  }
  m_arrangeBy = key;
  m_settings.SetArrangeBy(m_listName, key);
}

void CItemListView::SortRows(uint32_t param) {
  CTzMachineItem* node = GetNode();
  if (node == nullptr) return;
  // Taking the rows out of the list loses the current row and the selection, so both are
  // remembered here and restored at the end.
  QTreeWidgetItem* current = m_list->currentItem();
  struct Entry {
    QTreeWidgetItem* row;
    const CTzObject* record;
    bool selected;
  };
  std::vector<Entry> entries;
  // Takes the rows out without deleting them; the entries hold them until they are added again.
  // Each record is looked up once here, not at each comparison.
  while (m_list->topLevelItemCount() > 0) {
    QTreeWidgetItem* row = m_list->topLevelItem(0);
    entries.push_back(Entry{row, RecordOf(row), row->isSelected()});
    m_list->takeTopLevelItem(0);
  }
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    // Rows whose record has gone sink to the end. Two such rows count as equal, which keeps the
    // ordering consistent as std::stable_sort requires. Rows that compare equal keep their present
    // order.
    if (a.record == nullptr || b.record == nullptr) return a.record != nullptr && b.record == nullptr;
    return m_compare(*a.record, *b.record, param) < 0;
  });
  for (const Entry& entry : entries) m_list->addTopLevelItem(entry.row);
  // Must follow the adding: selection belongs to the list, so an item outside it cannot be
  // selected.
  for (const Entry& entry : entries) entry.row->setSelected(entry.selected);
  if (current != nullptr) m_list->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
}

void CItemListView::ShowArrow(int column) {
  // The header draws one arrow: up for ascending, down for descending.
  m_list->header()->setSortIndicatorShown(true);
  // This only draws the arrow; SortRows has already put the rows in order.
  m_list->header()->setSortIndicator(column, IsSortReversed() ? Qt::DescendingOrder : Qt::AscendingOrder);
  m_arrowColumn = column;
}

std::vector<QTreeWidgetItem*> CItemListView::SelectedRows() const {
  std::vector<QTreeWidgetItem*> rows;
  // The rows come in the order shown, from top to bottom, not in the order they were clicked.
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    if (m_list->topLevelItem(i)->isSelected()) rows.push_back(m_list->topLevelItem(i));
  }
  return rows;
}

int32_t CItemListView::GetColumnSortKey(int) const {
  // A page overrides this to give its columns keys; -1 marks a column that no arrange command can
  // name.
  return -1;
}

void CItemListView::OnKeptMessage(const CTzMessage& message) {
  // A kept message whose GetOk is 0 takes away the row with its id; other messages change nothing
  // here.
  if (message.GetOk() == 0) RemoveItemByRecord(message.GetId());
}

void CItemListView::ShowContextMenu(bool fromMouse) {
  // A page that has not called SetRecordTraits has no command numbers to offer, so it shows no
  // menu from here.
  if (!m_commands) return;
  QTreeWidgetItem* row = nullptr;
  const QPoint point = GetMenuPoint(fromMouse, &row);
  CMenuItemList items;
  // New is offered everywhere, but Edit and Delete need a row, and Edit also needs CanEdit. Edit
  // is the default item and is shown in bold.
  if (row != nullptr && CanEdit()) {
    items.AddItem(CMenuItemDesc(m_commands->edit, std::string("&Edit"), CMenuItemDesc::kDefaultItemFlag));
  }
  items.AddItem(CMenuItemDesc(m_commands->create, std::string("&New..."), 0));
  AddMenuItems(items, MenuPlace::kAfterNew);
  if (row != nullptr) {
    items.AddItem(CMenuItemDesc(m_commands->remove, std::string("&Delete"), 0));
    AddMenuItems(items, MenuPlace::kAfterDelete);
  }
  TrackItemMenu(point, items);
}

void CItemListView::OpenItem(QTreeWidgetItem*) {
  // Works on the selection, not on the row passed in, so a dialog opens only if exactly one row is
  // selected.
  if (m_commands) EditSelected();
}

// True means that the key is used up; false lets the tree widget handle it, as for the arrow keys.
bool CItemListView::OnListKey(int key) {
  if (!m_commands) return false;
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    EditSelected();
    return true;
  }
  if (key == Qt::Key_Delete) {
    DeleteSelected();
    return true;
  }
  return false;
}

void CItemListView::SetRecordTraits(const RecordCommands& commands, const RecordHints& hints) {
  // Until this is called, m_commands is empty, and the base ignores record hints, Enter, Delete
  // and the record commands. A page calls it in its constructor.
  m_commands = commands;
  m_hints = hints;
}

void CItemListView::AddMenuItems(CMenuItemList&, MenuPlace) {}

void CItemListView::OnRecordHint(int32_t hint, const TzHintObject& object) {
  // Hints without a record, such as a change of list style, end here.
  if (!m_commands || object.record == nullptr) return;
  const uint32_t id = object.record->GetObjectId();
  if (hint == m_hints.added) {
    // A record the page has already (its list came twice) is written again.
    if (FindItemByRecord(id) == nullptr) {
      AddRecordRow(*object.record, true);
    } else {
      RewriteRow(*object.record);
    }
  } else if (hint == m_hints.changed) {
    RewriteRow(*object.record);
  } else if (hint == m_hints.deleted) {
    RemoveItemByRecord(id);
  }
}

void CItemListView::EditSelected() {
  const std::vector<QTreeWidgetItem*> rows = SelectedRows();
  CTzMachineItem* node = GetNode();
  if (rows.size() != 1 || node == nullptr) return;
  const CTzObject* stored = RecordOf(rows.front());
  if (stored == nullptr) return;
  // The dialog edits a copy of the record's own class: the node may change or free its
  // record meanwhile.
  const uint32_t id = stored->GetObjectId();
  std::shared_ptr<CTzObject> copy = CTzObject::CreateObject(stored->GetClassName());
  // The class name may not lead to an object; then no dialog opens and the record stays as it is.
  if (!copy) return;
  copy->Assign(*stored);
  CTzOrreryAppBase& app = node->GetSession().GetApp();
  // The dialog belongs to the main window, not the page, which may be replaced while it is
  // open; its OK comes only while the session, and so the node, still runs.
  QDialog* dialog = CreateRecordDialog(app, *copy, window());
  OpenSessionDialog(app, *node, dialog, [node, id, copy] {
    // The record may have been deleted while the dialog was open, so it is looked up again by id
    // before the edited copy is sent.
    if (node->FindRecord(id) == nullptr) {
      OpenManagerMessageBox(kNoLongerExists, tz::kMbIconExclamation);
      return;
    }
    // The row is not touched here; it is rewritten when the page's changed hint arrives.
    node->Change(*copy);
  });
}

void CItemListView::DeleteSelected() {
  CTzMachineItem* node = GetNode();
  if (node == nullptr) return;
  // SelectedRows returns its own vector, so the loop does not depend on the list staying as it is.
  // The rows themselves go when the deleted hint arrives.
  for (QTreeWidgetItem* row : SelectedRows()) {
    if (const CTzObject* record = RecordOf(row)) node->Delete(*record);
  }
}

void CItemListView::NewRecord() {
  CTzMachineItem* node = GetNode();
  if (node == nullptr) return;
  // A page whose MakeNewRecord returns null creates nothing. Otherwise the node takes over the
  // record, and its row appears with the added hint.
  if (std::unique_ptr<CTzObject> record = MakeNewRecord()) node->New(std::move(record));
}

namespace {
bool IsArrangeCommand(int32_t id, int32_t* key) {
  // These values are the same keys that GetColumnSortKey returns, so a command can be matched to a
  // column. The caller's key is left untouched when the command is not in the map.
  static const std::map<int32_t, int32_t> kKeys = {
      {kCmdArrangeByCreation, 1},    {kCmdArrangeByLastAccess, 2}, {kCmdArrangeByName, 3},
      {kCmdArrangeByUrl, 4},         {kCmdArrangeByNextRun, 5},    {kCmdArrangeByLastRun, 6},
      {kCmdArrangeByDescription, 7}, {kCmdArrangeByStatus, 11},
  };
  const auto found = kKeys.find(id);
  if (found == kKeys.end()) return false;
  *key = found->second;
  return true;
}
}  // namespace

bool CItemListView::GetListCommandState(int32_t commandId, bool* checked) const {
  // Cleared first, so commands that are unknown or have no check mark leave it false.
  if (checked != nullptr) *checked = false;
  int32_t key = 0;
  if (IsArrangeCommand(commandId, &key)) {
    if (checked != nullptr) *checked = key == m_arrangeBy;
    // An arrange command is enabled only if some column of this page has its key.
    return ColumnOfKey(key) >= 0;
  }
  switch (commandId) {
    case kCmdAutoArrange:
      if (checked != nullptr) *checked = IsAutoArrange();
      // Automatic sorting is offered only where the first column has a sort key.
      return GetColumnSortKey(0) >= 0;
    case kCmdSelectAll:
    case kCmdInvertSelection:
      return m_list->selectionMode() != QAbstractItemView::SingleSelection;
    default:
      return false;
  }
}

void CItemListView::OnListCommand(int32_t commandId) {
  int32_t key = 0;
  if (IsArrangeCommand(commandId, &key)) {
    // Choosing the arrangement that is already checked reverses it, since SortByKey flips the
    // direction for the current key.
    SortByKey(key);
    return;
  }
  switch (commandId) {
    case kCmdAutoArrange: {
      const bool on = !IsAutoArrange();
      m_settings.SetAutoArrange(m_listName, on ? 1 : 0);
      // Switching it on sorts at once in the current order and direction; switching it off leaves
      // the rows where they are.
      if (on) SortByKey(-1);
      break;
    }
    case kCmdSelectAll:
    case kCmdInvertSelection:
      if (m_list->selectionMode() == QAbstractItemView::SingleSelection) break;
      m_list->setFocus();
      for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_list->topLevelItem(i);
        // Both commands share this loop: one selects every row, the other turns each row's state
        // round.
        row->setSelected(commandId == kCmdSelectAll ? true : !row->isSelected());
      }
      break;
    default:
      break;
  }
}

void CItemListView::OnCommand(int32_t commandId) {
  if (commandId == kCmdContextMenu) {
    ShowContextMenu(false);
    return;
  }
  if (!m_commands) return;
  // Each action answers to two numbers: the general command, and the page's own one, which its
  // context menu sends.
  if (commandId == kCmdEdit || commandId == m_commands->edit) {
    EditSelected();
  } else if (commandId == kCmdNew || commandId == m_commands->create) {
    NewRecord();
  } else if (commandId == kCmdDelete || commandId == m_commands->remove) {
    DeleteSelected();
  }
}

void CItemListView::OnUpdate(CTzView*, int32_t hint, const TzHintObject& object) {
  if (hint == kHintListStyleChanged) ApplyListStyle();
  OnRecordHint(hint, object);
}

void CItemListView::PostCommand(int32_t commandId) {
  const QPointer<CItemListView> self(this);
  // Runs the command from the event loop, after the menu that chose it has returned. The page may
  // be gone by then, and the command is dropped.
  QMetaObject::invokeMethod(
      this,
      [self, commandId] {
        if (self) self->OnCommand(commandId);
      },
      Qt::QueuedConnection);
}

int32_t CItemListView::TrackItemMenu(const QPoint& globalPoint, const CMenuItemList& items) {
  // The previous popup may still be unwinding from its own loop: it goes later.
  if (m_menu) m_menu->deleteLater();
  // Owned by the main window, so that a page destroyed while the menu is open does not delete it
  // inside its own exec; the destructor deals with it through m_menu.
  auto* menu = new QMenu(window());
  m_menu = menu;
  for (size_t i = 0; i < items.GetCount(); ++i) {
    const CMenuItemDesc& item = items.GetAt(i);
    // A negative command number stands for a separator.
    if (item.GetCommandId() < 0) {
      menu->addSeparator();
      continue;
    }
    // A string id takes precedence over the item's own text; 0 means that it has none.
    const std::string text = item.GetStringId() != 0 ? tz::LoadString(item.GetStringId()) : item.GetText();
    QAction* action = menu->addAction(QString::fromStdString(text));
    action->setData(item.GetCommandId());
    if (item.GetFlags() & CMenuItemDesc::kDefaultItemFlag) {
      QFont font = action->font();
      font.setBold(true);
      action->setFont(font);
      menu->setDefaultAction(action);
    }
  }
  const QPointer<CItemListView> self(this);
  const QPointer<QMenu> guard(menu);
  QAction* chosen = menu->exec(globalPoint);
  // The menu runs its own event loop, in which the page or the menu may be destroyed. No member
  // may be touched before this test, and the chosen action is gone if the menu is.
  if (!self || !guard) return 0;
  // 0 means that nothing was chosen, so no menu item can use 0 as its command.
  const int32_t command = chosen != nullptr ? chosen->data().toInt() : 0;
  if (command != 0) PostCommand(command);
  return command;
}

QPoint CItemListView::GetMenuPoint(bool fromMouse, QTreeWidgetItem** row) const {
  if (fromMouse) {
    const QPoint global = QCursor::pos();
    // itemAt expects viewport coordinates, while the cursor's position is a global one. The row is
    // null over empty space.
    if (row != nullptr) *row = m_list->itemAt(m_list->viewport()->mapFromGlobal(global));
    return global;
  }
  // Used when no row is current or its rectangle is not valid: a point just inside the pane's
  // corner.
  QPoint local(5, 5);
  QTreeWidgetItem* focused = m_list->currentItem();
  if (focused != nullptr) {
    const QRect rect = m_list->visualItemRect(focused);
    if (rect.isValid()) local = rect.topLeft();
  }
  if (row != nullptr) {
    // The place comes from the current row, but the menu acts on the selection, so the row
    // returned is the first selected one. It may be another row, or null.
    const std::vector<QTreeWidgetItem*> selected = SelectedRows();
    *row = selected.empty() ? nullptr : selected.front();
  }
  return m_list->viewport()->mapToGlobal(local);
}

QIcon CItemListView::GetImage(int32_t index) const {
  // An index outside the list gives an empty icon.
  return index >= 0 && index < static_cast<int32_t>(m_images.size()) ? m_images[index] : QIcon();
}

int32_t CItemListView::GetUrlImage(const std::string& url, std::string* typeText, bool asPage) {
  if (typeText != nullptr) typeText->clear();
  // A page address gets one of two stock pictures: "example.com" has no slash and gets the host,
  // "example.com/a" gets the web page. The type text stays empty.
  if (asPage) return m_stockBase + (url.find('/') == std::string::npos ? kStockHost : kStockWebPage);
  const std::string extension = CFileTypeList::ExtensionOf(url);
  // Types are remembered by extension, case ignored, so a long list asks for each extension's type
  // once. Unknown types are remembered too, with the stock picture.
  for (const CUrlIconEntry& entry : m_urlImages) {
    if (SameNoCase(entry.extension, extension)) {
      if (typeText != nullptr) *typeText = entry.typeText;
      return entry.imageIndex;
    }
  }
  CUrlIconEntry entry;
  entry.extension = extension;
  const CFileTypeList::Entry* type = CFileTypeList::Instance().FindByUrl(url);
  if (type != nullptr && !type->icon.isNull()) {
    // The size before the push is the new picture's index. Pictures are only ever appended, so
    // indexes held in m_urlImages stay right.
    entry.imageIndex = static_cast<int32_t>(m_images.size());
    m_images.push_back(type->icon);
  } else {
    entry.imageIndex = m_stockBase + kStockOtherFile;
  }
  if (type != nullptr) entry.typeText = type->description;
  m_urlImages.push_back(entry);
  if (typeText != nullptr) *typeText = entry.typeText;
  return entry.imageIndex;
}

int CItemListView::OnDragEnter(const QMimeData& data, Qt::KeyboardModifiers modifiers) {
  m_dragHasUrls = false;
  CTzOrreryAppBase* app = App();
  // Nothing may be dropped while the document is being populated. The flag is already false, so
  // the moves that follow are refused as well.
  if (app != nullptr && app->Document().IsPopulating()) return 0;
  std::vector<std::string> titles;
  std::vector<std::string> urls;
  // The data is searched once on entering; the moves that follow read just the flag. OnDrop
  // collects the addresses again, since these lists are not kept.
  m_dragHasUrls = CDroppedUrls::Collect(data, &titles, &urls);
  return OnDragOver(modifiers);
}

int CItemListView::OnDragOver(Qt::KeyboardModifiers modifiers) {
  int effect = 0;
  if (m_dragHasUrls && GetNode() != nullptr && GetNode()->AcceptsUrls()) {
    const bool control = (modifiers & Qt::ControlModifier) != 0;
    const bool shift = (modifiers & Qt::ShiftModifier) != 0;
    // Ctrl with Shift refuses the drop. Alt without Ctrl gives a move, and everything else, Ctrl
    // with Alt included, a copy.
    if (control && shift) {
      effect = 0;
    } else if (!control && (modifiers & Qt::AltModifier)) {
      effect = 2;
    } else {
      effect = 1;
    }
  }
  m_dropEffect = effect;
  return effect;
}

void CItemListView::OnDragLeave() {
  m_dropEffect = 0;
}

bool CItemListView::OnDrop(const QMimeData& data, Qt::KeyboardModifiers modifiers) {
  std::vector<std::string> titles;
  std::vector<std::string> urls;
  m_dragHasUrls = CDroppedUrls::Collect(data, &titles, &urls);
  // The effect is worked out again from the keys held at the drop, and kept in a local because
  // OnDragLeave resets the member.
  const int effect = OnDragOver(modifiers);
  OnDragLeave();
  CTzMachineItem* node = GetNode();
  if (effect == 0 || node == nullptr) return false;
  // The node's dialogs run once the drop has ended.
  const std::weak_ptr<void> guard = node->GetSession().Guard();
  QMetaObject::invokeMethod(
      this,
      [guard, node, titles = std::move(titles), urls = std::move(urls)] {
        // The node pointer is used only while the session's guard lives. If the session ends
        // before the queued call runs, the addresses are dropped.
        if (!guard.expired()) node->AddUrls(titles, urls);
      },
      Qt::QueuedConnection);
  return true;
}
