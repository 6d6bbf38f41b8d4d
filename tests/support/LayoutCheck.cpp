/*
 * Lays out a window, shown or not, measures its controls with the style and font metrics Qt paints
 * with, and puts into words what is cut, overlapping, out of place or out of tab order. The two
 * public checks settle the layout first, because geometry read earlier may be stale. The layout
 * check then goes down the tree of visible children: siblings are compared with each other and
 * with their parent, and each control gets the measurements for its type. Faults collect in one
 * list passed along by reference, and the assertion functions turn that list into a test result.
 * Sibling geometry stays in the parent's co-ordinates; whatever is compared across parents is
 * first mapped to the window.
 */
#include "tests/support/LayoutCheck.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

namespace tz::test {

namespace {

using Faults = std::vector<std::string>;

// Bounds on the walk, so that a huge model cannot make the check run away.
constexpr int kMaxIndexes = 2000;
// Up to this many cut cells of a view are spelled out. The others are counted in one closing line,
// so a single narrow column does not drown the remaining faults.
constexpr int kMaxCellFaultsPerView = 5;
// The focus chain is a ring, so a walk along it normally ends on coming back to the window. This
// bound ends it if that does not happen.
constexpr int kMaxChainLength = 4000;

std::string Str(const QString& text) {
  return text.toStdString();
}

// Size first, then position. The plus signs are fixed separators, so a left edge of -5 prints as
// "+-5".
std::string RectText(const QRect& rect) {
  std::ostringstream out;
  out << rect.width() << "x" << rect.height() << "+" << rect.x() << "+" << rect.y();
  return out.str();
}

// The text a fault message quotes to identify the widget. Types not tried here give an empty
// string, and the message then relies on class, object name and position.
QString OwnText(const QWidget* widget) {
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (const auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
  return {};
}

// "QLabel 'Lower Address:' #1145 at 90x17+200+395" (the rectangle in the window's co-ordinates).
std::string Describe(const QWidget* window, const QWidget* widget) {
  std::ostringstream out;
  out << widget->metaObject()->className();
  const QString text = OwnText(widget);
  if (!text.isEmpty()) out << " '" << Str(text.left(60)) << "'";
  // Qt names its internal widgets with a "qt_" prefix, which would not help to find a control in
  // the window's own code.
  if (!widget->objectName().isEmpty() && !widget->objectName().startsWith(QStringLiteral("qt_")))
    out << " #" << Str(widget->objectName());
  // mapTo is meant for an ancestor of the widget, so the window itself simply gets the origin.
  const QPoint at = widget == window ? QPoint() : widget->mapTo(window, QPoint());
  out << " at " << RectText(QRect(at, widget->size()));
  return out.str();
}

std::string SizeText(const QSize& size) {
  return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// Controls whose children are their own parts, not controls of the window.
bool IsComposite(const QWidget* widget) {
  // A QScrollArea is also a QAbstractScrollArea, so it has to be let out before the next test.
  // What it scrolls are real controls of the window and must be walked.
  if (qobject_cast<const QScrollArea*>(widget)) return false;
  return qobject_cast<const QAbstractScrollArea*>(widget) || qobject_cast<const QComboBox*>(widget) ||
         qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
         qobject_cast<const QTabBar*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
         qobject_cast<const QMenuBar*>(widget) || qobject_cast<const QScrollBar*>(widget);
}

// isVisibleTo asks whether the child would show if the window did, so this works on a window that
// was never shown, where isVisible would be false. Pages of a tab widget other than the current
// one are hidden, so they are left out. Child windows are skipped because their positions are not
// relative to the parent.
std::vector<QWidget*> VisibleChildren(QWidget* window, QWidget* parent) {
  std::vector<QWidget*> children;
  for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow() || !child->isVisibleTo(window)) continue;
    children.push_back(child);
  }
  return children;
}

// Where a widget's aligned text lies inside the rectangle it has.
QRect AlignedText(const QRect& area, Qt::Alignment alignment, const QSize& need) {
  // LeftToRight keeps the alignment as given, without mirroring it. The size passed in should
  // already fit the area, or the result sticks out of it.
  return QStyle::alignedRect(Qt::LeftToRight, alignment, need, area);
}

// The rectangle inside which a label lays out its text.
QRect LabelTextArea(const QLabel* label) {
  QRect area = label->contentsRect();
  const int margin = label->margin();
  area.adjust(margin, margin, -margin, -margin);
  int indent = label->indent();
  // A negative indent means automatic. A framed label then gets half the width of an 'x' (7 px
  // gives 3), while a frameless one keeps the negative value and so skips the indent below.
  if (indent < 0 && label->frameWidth() > 0)
    indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
  if (indent > 0) {
    // The indent comes off the edge the text is aligned to. Text aligned left and centred
    // vertically loses room on the left alone; fully centred text loses none.
    const Qt::Alignment align = label->alignment();
    if (align & Qt::AlignLeft) area.setLeft(area.left() + indent);
    if (align & Qt::AlignRight) area.setRight(area.right() - indent);
    if (align & Qt::AlignTop) area.setTop(area.top() + indent);
    if (align & Qt::AlignBottom) area.setBottom(area.bottom() - indent);
  }
  return area;
}

// AutoText labels are decided by the same Qt heuristic that QLabel uses, so the text is measured
// in the form in which it is drawn.
bool IsRichText(const QLabel* label) {
  return label->textFormat() == Qt::RichText ||
         (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// The size a label's text needs inside `area`: wrapped at the area's width when the label wraps.
QSize LabelTextNeed(const QLabel* label, const QRect& area) {
  if (IsRichText(label)) {
    QTextDocument document;
    document.setDefaultFont(label->font());
    // A text document has a margin of its own by default, which would be added to the measured
    // size and make fitting labels look cut.
    document.setDocumentMargin(0);
    document.setHtml(label->text());
    if (label->wordWrap()) {
      // Setting the width makes the document break its lines at the area's edge, so the height
      // grows with the number of lines. The ideal width is what those lines really use, so a short
      // text does not count as filling the area. Fractions are rounded up: 80.2 px needs 81.
      document.setTextWidth(area.width());
      return QSize(
          static_cast<int>(std::ceil(std::min<qreal>(document.idealWidth(), document.size().width()))),
          static_cast<int>(std::ceil(document.size().height())));
    }
    return QSize(static_cast<int>(std::ceil(document.idealWidth())),
                 static_cast<int>(std::ceil(document.size().height())));
  }
  // With a buddy the '&' is not drawn but underlines the next letter, so "&Port" has to be
  // measured as "Port". Without one it is drawn and takes up width.
  const int mnemonic = label->buddy() != nullptr ? Qt::TextShowMnemonic : 0;
  const QFontMetrics metrics(label->font());
  if (label->wordWrap()) {
    // The rectangle limits the width alone. Its height is far beyond any real label, so the height
    // that comes back is what the wrapped lines need.
    return metrics
        .boundingRect(QRect(0, 0, area.width(), 1 << 20), Qt::AlignLeft | Qt::TextWordWrap | mnemonic,
                      label->text())
        .size();
  }
  return metrics.size(mnemonic, label->text());
}

void CheckLabel(QWidget* window, QLabel* label, Faults& faults) {
  // A label showing a picture or a movie, or nothing at all, has no text to measure.
  if (!label->pixmap().isNull() || label->movie() != nullptr || label->text().isEmpty()) return;
  const QRect area = LabelTextArea(label);
  const QSize need = LabelTextNeed(label, area);
  if (need.width() > area.width() || need.height() > area.height()) {
    faults.push_back(Describe(window, label) + ": its text needs " + SizeText(need) + ", it has " +
                     SizeText(area.size()));
  }
  // Rich text is left out because there an '&' can begin an entity such as "&amp;".
  if (!IsRichText(label) && label->buddy() == nullptr) {
    // Without a buddy a label shows its '&' as it stands.
    QString text = label->text();
    // Doubled ampersands go first, so that the second of a pair is not taken for a mnemonic. After
    // that an '&' directly before a non-blank counts: "&Port" matches, "A & B" does not.
    text.remove(QStringLiteral("&&"));
    static const QRegularExpression kMnemonic(QStringLiteral("&[^\\s&]"));
    if (kMnemonic.match(text).hasMatch())
      faults.push_back(Describe(window, label) + ": prints its mnemonic '&'");
  }
  QWidget* buddy = label->buddy();
  // A buddy that would not show with the window, on another tab page for instance, has no position
  // worth comparing.
  if (buddy == nullptr || !buddy->isVisibleTo(window)) return;
  // The distance is taken from the drawn text, not from the label's rectangle: a label stretched
  // across a form may touch its field while its left-aligned text is far away. Text too big for
  // the area is cut to it here, since it was reported above. Both rectangles are mapped to the
  // window because label and field may have different parents.
  const QRect text = AlignedText(area, label->alignment(), need.boundedTo(area.size()))
                         .translated(label->mapTo(window, QPoint()));
  const QRect field(buddy->mapTo(window, QPoint()), buddy->size());
  const int line = label->fontMetrics().height();
  const int middle = text.center().y();
  // Beside: on the field's line, before it or after it (a unit such as "seconds" names the
  // field before it). Above: at most a line over the field's top.
  const bool beside = middle >= field.top() && middle <= field.bottom() &&
                      (text.right() <= field.left() || text.left() >= field.right());
  // With a 17 px line and text ending at y 100, a field starting at 110 is close enough, and one
  // starting at 120 is not.
  const bool above = text.bottom() < field.top() && field.top() - text.bottom() <= line;
  if (!beside && !above) {
    faults.push_back(Describe(window, label) + ": its text stands apart from its field " +
                     Describe(window, buddy));
  }
}

void CheckButton(QWidget* window, QAbstractButton* button, Faults& faults) {
  const QString text = button->text();
  if (text.isEmpty()) return;
  // Tool buttons are judged by their size hint, since the style elements used below belong to the
  // other button types. An icon-only button does not draw its text, so a narrow one is no fault.
  if (auto* tool = qobject_cast<QToolButton*>(button)) {
    if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly) return;
    if (tool->sizeHint().width() > tool->width()) {
      faults.push_back(Describe(window, tool) + ": needs " + SizeText(tool->sizeHint()));
    }
    return;
  }
  QStyle::SubElement element;
  if (qobject_cast<QCheckBox*>(button)) {
    element = QStyle::SE_CheckBoxContents;
  } else if (qobject_cast<QRadioButton*>(button)) {
    element = QStyle::SE_RadioButtonContents;
  } else if (qobject_cast<QPushButton*>(button)) {
    element = QStyle::SE_PushButtonContents;
  } else {
    // Other button classes have no matching contents element in the style, so they are not
    // measured.
    return;
  }
  // The option is filled in by hand because the widgets' own initStyleOption is protected. The
  // style works from these values, so text and icon have to be set before the contents rectangle
  // is asked for.
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = text;
  option.icon = button->icon();
  option.iconSize = button->iconSize();
  const QRect area = button->style()->subElementRect(element, &option, button);
  const QFontMetrics metrics(button->font());
  QSize need = metrics.size(Qt::TextShowMnemonic, text);
  // The icon shares the contents rectangle with the text: a 16 px icon beside 50 px of text needs
  // 16 + 4 + 50 = 70 px.
  if (!option.icon.isNull()) need.rwidth() += option.iconSize.width() + 4;
  if (need.width() > area.width() || metrics.height() > area.height()) {
    faults.push_back(Describe(window, button) + ": its text needs " + SizeText(need) + ", it has " +
                     SizeText(area.size()));
  }
}

void CheckGroupTitle(QWidget* window, QGroupBox* group, Faults& faults) {
  if (group->title().isEmpty()) return;
  // Filled by hand as for buttons. The style places the title from these values, so alignment,
  // flatness and the check box must match the real group box.
  QStyleOptionGroupBox option;
  option.initFrom(group);
  option.text = group->title();
  option.lineWidth = 1;
  option.midLineWidth = 0;
  option.textAlignment = Qt::Alignment(group->alignment());
  option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
  // A check box stands before the title and pushes it along, which leaves less room up to the
  // box's edge.
  if (group->isCheckable()) option.subControls |= QStyle::SC_GroupBoxCheckBox;
  if (group->isFlat()) option.features |= QStyleOptionFrame::Flat;
  const QRect title =
      group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
  const int need = QFontMetrics(group->font()).size(Qt::TextShowMnemonic, group->title()).width();
  // The style measures the title without its blanks; what counts is that the box holds it.
  if (title.left() < 0 || title.left() + need > group->width()) {
    faults.push_back(Describe(window, group) + ": its title needs " + std::to_string(need) +
                     " px, the box is " + std::to_string(group->width()));
  }
}

void CheckHeader(QWidget* window, QHeaderView* header, Faults& faults) {
  QAbstractItemModel* model = header->model();
  if (model == nullptr || header->isHidden()) return;
  for (int logical = 0; logical < header->count(); ++logical) {
    // A hidden section has size 0 and would otherwise be reported as cut.
    if (header->isSectionHidden(logical)) continue;
    const QString text = model->headerData(logical, header->orientation(), Qt::DisplayRole).toString();
    if (text.isEmpty()) continue;
    QStyleOptionHeader option;
    option.initFrom(header);
    option.section = logical;
    option.text = text;
    option.orientation = header->orientation();
    const QVariant icon = model->headerData(logical, header->orientation(), Qt::DecorationRole);
    if (icon.canConvert<QIcon>()) option.icon = icon.value<QIcon>();
    // The style's answer already includes its margins and the icon, so it can be compared with the
    // section size directly.
    QSize need = header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header);
    // The option above does not mention a sort arrow, so its room is added here, for the one
    // section that shows it.
    if (header->isSortIndicatorShown() && header->sortIndicatorSection() == logical) {
      need.rwidth() += header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, &option, header) +
                       header->style()->pixelMetric(QStyle::PM_HeaderMargin, &option, header);
    }
    const int size = header->sectionSize(logical);
    // Sections of a horizontal header are cut in width, those of a vertical one in height.
    const int wanted = header->orientation() == Qt::Horizontal ? need.width() : need.height();
    if (wanted > size) {
      faults.push_back(Describe(window, header) + ": column " + std::to_string(logical) + " '" + Str(text) +
                       "' needs " + std::to_string(wanted) + " px, it has " + std::to_string(size));
    }
  }
}

// Rebuilds what the view would hand to its delegate, because the view's own way of filling the
// option is protected. Cell and pane checks share it so that both measure alike.
QStyleOptionViewItem ItemOption(QAbstractItemView* view) {
  QStyleOptionViewItem option;
  option.initFrom(view);
  // The mouse may happen to rest over the view, and the result must not depend on that.
  option.state &= ~QStyle::State_MouseOver;
  option.font = view->font();
  option.fontMetrics = QFontMetrics(view->font());
  const int icon = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
  // A view without an icon size of its own has an invalid one, and the style's small icon size
  // applies instead.
  option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(icon, icon);
  option.decorationPosition = QStyleOptionViewItem::Left;
  option.decorationAlignment = Qt::AlignCenter;
  option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
  option.textElideMode = view->textElideMode();
  option.showDecorationSelected = false;
  if (auto* tree = qobject_cast<QTreeView*>(view); tree != nullptr && tree->wordWrap())
    option.features |= QStyleOptionViewItem::WrapText;
  return option;
}

// The rows of a view that the user can reach without expanding anything: every row of a
// table or list, the expanded branches of a tree.
void ForEachRow(QAbstractItemView* view, const std::function<void(const QModelIndex&, int depth)>& visit) {
  QAbstractItemModel* model = view->model();
  if (model == nullptr) return;
  auto* tree = qobject_cast<QTreeView*>(view);
  // All levels of the recursion draw on this one budget, so a deep tree is bounded like a long
  // list. Hidden rows use it up too, since the loop step runs for them as well.
  int budget = kMaxIndexes;
  std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
    for (int row = 0; row < model->rowCount(parent) && budget > 0; ++row, --budget) {
      // Column 0 stands for the row: the tree keeps its expanded state there and child rows hang
      // from it.
      const QModelIndex index = model->index(row, 0, parent);
      if (tree != nullptr && tree->isRowHidden(row, parent)) continue;
      visit(index, depth);
      if (tree != nullptr && tree->isExpanded(index)) walk(index, depth + 1);
    }
  };
  // A view can be rooted at a branch of its model, and rows outside that branch are not on show.
  walk(view->rootIndex(), 0);
}

bool ColumnHidden(QAbstractItemView* view, int column) {
  if (auto* tree = qobject_cast<QTreeView*>(view)) return tree->isColumnHidden(column);
  if (auto* table = qobject_cast<QTableView*>(view)) return table->isColumnHidden(column);
  // Views that are neither tree nor table are taken to show column 0 alone.
  return column > 0;
}

void CheckCells(QWidget* window, QAbstractItemView* view, Faults& faults) {
  QAbstractItemModel* model = view->model();
  if (model == nullptr) return;
  const QStyleOptionViewItem base = ItemOption(view);
  const QRect port = view->viewport()->rect();
  int reported = 0;
  int more = 0;
  ForEachRow(view, [&](const QModelIndex& first, int) {
    for (int column = 0; column < model->columnCount(first.parent()); ++column) {
      if (ColumnHidden(view, column)) continue;
      const QModelIndex index = first.siblingAtColumn(column);
      const QRect cell = view->visualRect(index);
      // Both rectangles are in the viewport's co-ordinates. Cells scrolled out of sight are passed
      // over, so the result covers what is in view at this scroll position.
      if (cell.isEmpty() || !port.intersects(cell)) continue;
      QStyleOptionViewItem option = base;
      option.rect = cell;
      QAbstractItemDelegate* delegate = view->itemDelegateForIndex(index);
      if (delegate == nullptr) continue;
      // Width alone is compared. In a tree, the cell rectangle of column 0 starts after the
      // indentation, so the indentation need not be added here.
      const QSize need = delegate->sizeHint(option, index);
      if (need.width() <= cell.width()) continue;
      // Twelve cut cells give five full messages and then "and 7 more cut cells".
      if (reported++ < kMaxCellFaultsPerView) {
        faults.push_back(Describe(window, view) + ": cell " + std::to_string(index.row()) + "," +
                         std::to_string(column) + " '" + Str(index.data().toString().left(60)) + "' needs " +
                         std::to_string(need.width()) + " px, it has " + std::to_string(cell.width()));
      } else {
        ++more;
      }
    }
  });
  if (more > 0)
    faults.push_back(Describe(window, view) + ": and " + std::to_string(more) + " more cut cells");
}

// The width a view needs to show its widest reachable item whole (column 0 of a tree).
int WidestItem(QAbstractItemView* view) {
  const QStyleOptionViewItem base = ItemOption(view);
  auto* tree = qobject_cast<QTreeView*>(view);
  int widest = 0;
  ForEachRow(view, [&](const QModelIndex& index, int depth) {
    QAbstractItemDelegate* delegate = view->itemDelegateForIndex(index);
    if (delegate == nullptr) return;
    int width = delegate->sizeHint(base, index).width();
    // Indentation is added here because the delegate does not know of it. At 20 px a step, an item
    // two levels down needs 40 px more, or 60 when the root items have expanders too.
    if (tree != nullptr) width += tree->indentation() * (depth + (tree->rootIsDecorated() ? 1 : 0));
    widest = std::max(widest, width);
  });
  return widest;
}

void CheckSplitter(QWidget* window, QSplitter* splitter, Faults& faults) {
  const bool across = splitter->orientation() == Qt::Horizontal;
  for (int i = 0; i < splitter->count(); ++i) {
    QWidget* pane = splitter->widget(i);
    if (pane == nullptr || !pane->isVisibleTo(window)) continue;
    const int size = across ? pane->width() : pane->height();
    int need = 0;
    std::string what;
    auto* view = qobject_cast<QAbstractItemView*>(pane);
    // For panes side by side a view's minimum hint says little, as a view can scroll. It is asked
    // to show its widest item, plus what frame and scroll bar take: a 200 px pane with a 183 px
    // viewport and a 190 px item needs 207. Stacked panes are held to their minimum height.
    if (view != nullptr && across) {
      need = WidestItem(view) + (pane->width() - view->viewport()->width());
      what = "its widest item";
    } else {
      const QSize minimum = pane->minimumSizeHint();
      need = across ? minimum.width() : minimum.height();
      what = "its minimum";
    }
    if (size < need) {
      faults.push_back(Describe(window, pane) + ": splitter pane " + std::to_string(i) + " is " +
                       std::to_string(size) + " px, " + what + " needs " + std::to_string(need));
    }
  }
}

// Trees and tables have their column headers measured before the cells; a table's row header is
// not measured. Other views go straight to the cells.
void CheckItemView(QWidget* window, QAbstractItemView* view, Faults& faults) {
  if (auto* tree = qobject_cast<QTreeView*>(view)) CheckHeader(window, tree->header(), faults);
  if (auto* table = qobject_cast<QTableView*>(view)) CheckHeader(window, table->horizontalHeader(), faults);
  CheckCells(window, view, faults);
}

// A field shows what it holds whole: an address or a number cut at its edge reads as
// another one.
void CheckEdit(QWidget* window, QLineEdit* edit, Faults& faults) {
  // The displayed text is measured, not the stored one: a password field shows its mask
  // characters.
  const QString text = edit->displayText();
  if (text.isEmpty()) return;
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.lineWidth =
      edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
  const QMargins margins = edit->textMargins();
  // The field's own inner margin on each side, as it paints its text.
  constexpr int kInnerMargin = 2;
  const int room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() -
                   margins.left() - margins.right() - 2 * kInnerMargin;
  const int need = QFontMetrics(edit->font()).horizontalAdvance(text);
  // A text longer than a field of the usual width holds (a folder, an address on the web)
  // scrolls in any field; a shorter one must show whole.
  const int usual = edit->sizeHint().width() - (edit->width() - room);
  // The difference between width and room is what frame and margins take, and the usual room is
  // the size hint less that. A field 60 px wide with 52 px of room loses 8; with a hint of 140 the
  // usual room is 132. An 80 px text is then a fault and a 200 px one is not.
  if (need > room && need <= usual) {
    faults.push_back(Describe(window, edit) + ": its text needs " + std::to_string(need) + " px, it has " +
                     std::to_string(room));
  }
}

// Dispatches by type. The line edit inside a spin box or an editable combo box does not get here
// through the walk, which stops at composites.
void CheckControl(QWidget* window, QWidget* widget, Faults& faults) {
  if (auto* label = qobject_cast<QLabel*>(widget)) CheckLabel(window, label, faults);
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) CheckButton(window, button, faults);
  if (auto* group = qobject_cast<QGroupBox*>(widget)) CheckGroupTitle(window, group, faults);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) CheckEdit(window, edit, faults);
  if (auto* view = qobject_cast<QAbstractItemView*>(widget)) CheckItemView(window, view, faults);
  if (auto* splitter = qobject_cast<QSplitter*>(widget)) CheckSplitter(window, splitter, faults);
}

// A tab widget's bar sits on the edge of its page frame by design.
bool MayOverlap(const QWidget* parent, const QWidget*, const QWidget*) {
  // The exemption goes by the direct parent, so controls inside a tab's page are still compared
  // with each other.
  return qobject_cast<const QTabWidget*>(parent) != nullptr;
}

void Walk(QWidget* window, QWidget* parent, Faults& faults) {
  const std::vector<QWidget*> children = VisibleChildren(window, parent);
  // A child's geometry is relative to its parent, so the parent's own rectangle starts at the
  // origin.
  const QRect inside(QPoint(), parent->size());
  // True when the parent is a scroll area's viewport. The content inside it may be larger than the
  // viewport or shifted by scrolling, so lying outside is normal there. The content's own children
  // are checked as usual.
  const bool scrolled = qobject_cast<QScrollArea*>(parent->parentWidget()) != nullptr;
  for (size_t i = 0; i < children.size(); ++i) {
    QWidget* child = children[i];
    if (child->width() <= 0 || child->height() <= 0) {
      faults.push_back(Describe(window, child) + ": has no room");
    } else if (!scrolled && !inside.contains(child->geometry())) {
      faults.push_back(Describe(window, child) + ": lies outside " + Describe(window, parent));
    }
    // Starting after the current child compares each pair once. Widgets that merely touch do not
    // intersect.
    for (size_t j = i + 1; j < children.size(); ++j) {
      if (children[j]->geometry().intersects(child->geometry()) && !MayOverlap(parent, child, children[j])) {
        faults.push_back(Describe(window, child) + ": overlaps " + Describe(window, children[j]));
      }
    }
    CheckControl(window, child, faults);
    if (!IsComposite(child)) Walk(window, child, faults);
  }
}

// Lays out what is still waiting to be laid out, as a shown window would before painting.
void LayOut(QWidget* window) {
  // Polishing applies style and fonts, which change size hints, so it has to come before any
  // layout is computed.
  window->ensurePolished();
  // Layout requests are posted events that normally wait for the event loop. Sending them here
  // settles the geometry without one; the null receiver means those of all objects.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  for (QLayout* layout : window->findChildren<QLayout*>()) layout->activate();
  // The window's own layout goes once more after the nested ones, whose activation may have
  // changed the sizes it builds on. Requests posted along the way are then sent as well.
  if (window->layout() != nullptr) window->layout()->activate();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// The noun phrase follows the count, as in "2 layout faults in QDialog at 400x300+0+0:", and each
// fault goes on its own line below.
testing::AssertionResult Verdict(const char* what, QWidget* window, const Faults& faults) {
  if (faults.empty()) return testing::AssertionSuccess();
  testing::AssertionResult result = testing::AssertionFailure();
  result << faults.size() << " " << what << " in " << Describe(window, window) << ":";
  for (const std::string& fault : faults) result << "\n  " << fault;
  return result;
}

// The search starts at the parent, so a spin box itself remains a tab stop while the line edit
// inside it does not. Buttons are let through: a focusable child of a button counts as a stop of
// its own.
bool InsideComposite(QWidget* window, QWidget* widget) {
  for (QWidget* up = widget->parentWidget(); up != nullptr && up != window; up = up->parentWidget()) {
    if (IsComposite(up) && !qobject_cast<QAbstractButton*>(up)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> CheckLayout(QWidget* window) {
  Faults faults;
  if (window == nullptr) return {"no window"};
  LayOut(window);
  // The walk looks at children, so the window itself is measured here, in case it is a group box,
  // a splitter or another checked type.
  CheckControl(window, window, faults);
  Walk(window, window, faults);
  return faults;
}

std::vector<std::string> CheckTabOrder(QWidget* window) {
  Faults faults;
  if (window == nullptr) return {"no window"};
  LayOut(window);
  std::vector<QWidget*> chain;
  QWidget* widget = window;
  for (int step = 0; step < kMaxChainLength; ++step) {
    // The chain holds all kinds of widgets, including hidden ones and ones that never take focus,
    // so it is filtered down to the stops the Tab key would make.
    widget = widget->nextInFocusChain();
    if (widget == nullptr || widget == window) break;
    if (!window->isAncestorOf(widget) || !widget->isVisibleTo(window)) continue;
    // A widget with a focus proxy hands its focus on, and the proxy appears in the chain by
    // itself. Counting both would give one stop two positions.
    if (!(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy() != nullptr) continue;
    if (InsideComposite(window, widget)) continue;
    chain.push_back(widget);
  }
  // Each stop is compared with the one before it. The jump from the last back to the first is not
  // judged.
  for (size_t i = 1; i < chain.size(); ++i) {
    const QRect a(chain[i - 1]->mapTo(window, QPoint()), chain[i - 1]->size());
    const QRect b(chain[i]->mapTo(window, QPoint()), chain[i]->size());
    const bool below = b.center().y() > a.bottom();
    // Either centre lying within the other's height is enough, so a tall list and a short button
    // beside it count as one row.
    const bool sameRow = (b.center().y() >= a.top() && b.center().y() <= a.bottom()) ||
                         (a.center().y() >= b.top() && a.center().y() <= b.bottom());
    // The order may go down, rightwards along a row, or up to the next column. After an 80x20
    // control at 10,100, one at 10,130 is below and one at 100,40 starts a new column, as 100 is
    // past the right edge at 89. One at 10,40 goes back up and is a fault.
    const bool onward = below || (sameRow && b.center().x() > a.center().x()) ||
                        (!sameRow && !below && b.left() >= a.right());
    if (!onward) {
      faults.push_back("after " + Describe(window, chain[i - 1]) + " comes " + Describe(window, chain[i]));
    }
  }
  return faults;
}

testing::AssertionResult LayoutIsClean(QWidget* window) {
  return Verdict("layout faults", window, CheckLayout(window));
}

testing::AssertionResult TabOrderIsClean(QWidget* window) {
  return Verdict("tab order faults", window, CheckTabOrder(window));
}

}  // namespace tz::test
