/*
 * Reads and checks the numbers typed into form fields, tells the user about refused ones, and
 * arranges width and tab order from the font, style and layout. ReadInteger passes a refused text
 * to TellRefusal, which puts the focus back into the field; that takes the focus from another
 * control and can set off that control's OnFocusLost handler in turn. Two program-wide flags keep
 * this from cascading: g_refusalOpen allows one box, FocusLossFilter::s_running one handler.
 * TabInLayoutOrder walks nested layouts through CollectFocusable, which relies on
 * ItemsInReadingOrder for the order at each level.
 */
#include "TzOrrery/pages/form/FormFields.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QLineEdit>
#include <QMetaObject>
#include <QObject>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzOrreryAppBase.h"
#include "common/client/TzMessageBoxes.h"
#include "platform/core/MessageBox.h"

namespace form_fields {

int32_t ParseNumber(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
  // Unsigned, so that overflow wraps instead of being undefined: "4294967297" gives 1 and
  // "4294967295" gives -1. Reading stops at the first character that is not a digit, so "12ab"
  // gives 12.
  uint32_t value = 0;
  for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) {
    value = value * 10u + static_cast<uint32_t>(text[pos] - '0');
  }
  return static_cast<int32_t>(negative ? 0u - value : value);
}

bool ReadInteger(QLineEdit* edit, int32_t low, int32_t high, int32_t* value, bool tell) {
  const std::string text = edit->text().trimmed().toStdString();
  size_t pos = 0;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
  // Ten digits are enough for any 32-bit number (2147483647 has ten) and can never overflow
  // strtoll. An empty text or a lone sign fails because no character is left after the sign.
  const bool digits = pos < text.size() && text.size() - pos <= 10 &&
                      text.find_first_not_of("0123456789", pos) == std::string::npos;
  const long long number = digits ? std::strtoll(text.c_str(), nullptr, 10) : 0;
  // Compared as long long before narrowing: 4294967297 would otherwise turn into 1 and pass a
  // range of 1 to 100. On refusal *value keeps what it had.
  const bool inRange = digits && number >= low && number <= high;
  if (inRange) {
    *value = static_cast<int32_t>(number);
    return true;
  }
  if (tell) {
    const QString message =
        digits ? QString::fromUtf8(kRangeFormat).arg(low).arg(high) : QString::fromUtf8(kNotAnInteger);
    TellRefusal(message.toStdString(), edit);
  }
  return false;
}

namespace {

bool g_refusalOpen = false;

}  // namespace

void TellRefusal(const std::string& text, QLineEdit* field) {
  if (!g_refusalOpen) {
    g_refusalOpen = true;
    // Clears once the box lets go of its answer handler: when it is answered, and also when it
    // goes unanswered with its window.
    std::shared_ptr<void> open(nullptr, [](void*) { g_refusalOpen = false; });
    // The handler ignores the answer; it is there to own the guard. A shared_ptr runs its deleter
    // even for a null pointer, so the flag clears when the last copy of the handler is destroyed.
    OpenManagerMessageBox(text, tz::kMbIconExclamation, [open = std::move(open)](int) {});
  }
  field->setFocus(Qt::OtherFocusReason);
  field->selectAll();
  // A refusal told while the field loses the focus: the edit's own handling of that loss,
  // which comes after, takes the selection away; the text is selected again after it.
  QMetaObject::invokeMethod(
      field, [field] { field->selectAll(); }, Qt::QueuedConnection);
}

bool IsRefusalOpen() {
  return g_refusalOpen;
}

namespace {

// Calls a handler when the watched widget loses the focus. It is a child of that widget and is
// deleted with it.
class FocusLossFilter : public QObject {
 public:
  FocusLossFilter(QObject* parent, std::function<void()> handler)
      : QObject(parent), m_handler(std::move(handler)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusOut && !s_running) {
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      // The window losing activation or a popup such as a context menu opening is not the user
      // leaving the field.
      if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
        // One handler at a time: a handler that puts the focus back into its edit takes it
        // from another control, whose own handler must not answer with a second box.
        s_running = true;
        // A copy: the handler may end in the page's deletion, and this filter with it.
        const std::function<void()> handler = m_handler;
        handler();
        // The flag is static, so it can still be cleared when the handler has deleted this filter;
        // no member may be used from here on.
        s_running = false;
      }
    }
    // The event goes on to the widget, which still has to do its own focus-out work after the
    // handler.
    return false;
  }

 private:
  std::function<void()> m_handler;
  static inline bool s_running = false;
};

}  // namespace

void OnFocusLost(QWidget* widget, std::function<void()> handler) {
  widget->installEventFilter(new FocusLossFilter(widget, std::move(handler)));
}

bool IsLocalEngine(const CTzMachine& session) {
  const std::string& address = session.GetServerAddress();
  const std::string& name = session.GetServerName();
  const CTzOrreryAppBase& app = session.GetApp();
  // Compares without regard to case. Empty texts never match, so an unknown server name or address
  // is not taken for an equally unknown local one.
  auto same = [](const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    }
    return true;
  };
  // The whole 127.x.x.x block is loopback, so the prefix is enough.
  return address.rfind("127.", 0) == 0 || same(address, app.GetLocalAddress()) || same(name, "localhost") ||
         same(name, app.GetLocalHostName());
}

namespace {

// The layout's items in the order the user reads them.
std::vector<QLayoutItem*> ItemsInReadingOrder(QLayout* layout) {
  std::vector<std::tuple<int, int, int, QLayoutItem*>> placed;
  for (int i = 0; i < layout->count(); ++i) {
    int row = 0;
    // In a box layout, horizontal or vertical, the index alone gives the order, with every item in
    // row 0.
    int column = i;
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
      int rowSpan = 0;
      int columnSpan = 0;
      grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
    } else if (auto* form = qobject_cast<QFormLayout*>(layout)) {
      QFormLayout::ItemRole role = QFormLayout::LabelRole;
      form->getItemPosition(i, &row, &role);
      column = static_cast<int>(role);
    } else if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
      const QBoxLayout::Direction direction = box->direction();
      // Negated indexes turn the order round: three items get the columns 0, -1 and -2 and sort as
      // third, second, first.
      if (direction == QBoxLayout::RightToLeft || direction == QBoxLayout::BottomToTop) column = -i;
    }
    placed.emplace_back(row, column, i, layout->itemAt(i));
  }
  // Sorts by row, column, then index; the index settles items in the same cell, and the pointers
  // take no part.
  std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a)) <
           std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b));
  });
  std::vector<QLayoutItem*> items;
  for (const auto& entry : placed) items.push_back(std::get<3>(entry));
  return items;
}

// Goes depth first, so the controls of a nested layout or group box stand where their container
// stands. Only widgets placed in layouts are reached.
void CollectFocusable(QLayout* layout, std::vector<QWidget*>& chain) {
  for (QLayoutItem* item : ItemsInReadingOrder(layout)) {
    if (QLayout* inner = item->layout()) {
      CollectFocusable(inner, chain);
    } else if (QWidget* widget = item->widget()) {
      // A widget comes before its own children, as a checkable group box comes before its
      // contents.
      if (widget->focusPolicy() & Qt::TabFocus) chain.push_back(widget);
      if (widget->layout() != nullptr) CollectFocusable(widget->layout(), chain);
    }
  }
}

}  // namespace

void FitToDigits(QLineEdit* edit, int digits) {
  if (edit == nullptr || digits <= 0) return;
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.rect = edit->rect();
  option.lineWidth =
      edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
  const QFontMetrics metrics(edit->font());
  // One digit more than the widest number, for the cursor and the margins inside the frame.
  const QSize text(metrics.horizontalAdvance(QString(digits + 1, QLatin1Char('0'))), metrics.height());
  const QMargins margins = edit->textMargins();
  const QSize content = text + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
  // The style adds its frame and padding to the content size. The width is fixed for the font and
  // style in force at the time of the call.
  edit->setFixedWidth(edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, content, edit).width());
}

void TabInLayoutOrder(QWidget* page) {
  if (page == nullptr || page->layout() == nullptr) return;
  std::vector<QWidget*> chain;
  CollectFocusable(page->layout(), chain);
  // Links neighbours from front to back, first to second, then second to third; each call builds
  // on the one before. With fewer than two controls there is nothing to link.
  for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

}  // namespace form_fields
