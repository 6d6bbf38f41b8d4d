/*
 * Reads whole numbers out of edit fields, runs a check when a field loses the focus, and tells
 * whether a session's engine is on this computer. ReadInteger may put the focus back into its
 * field, which takes it from another one, so the focus filters share one flag that stops their
 * handlers from nesting.
 */
#include "TzOrrery/FormFields.h"

#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QObject>
#include <QPointer>

#include <cctype>
#include <cstdlib>
#include <utility>

#include "TzOrrery/TzMachine.h"
#include "TzOrrery/TzMessageBoxes.h"
#include "TzOrrery/TzOrreryApp.h"
#include "platform/core/MessageBox.h"

namespace form_fields {

// Lenient: stops at the first character that is no digit and reports no error, so "-12ab" gives
// -12 and "" gives 0. The sum is unsigned, so a long number wraps instead of overflowing:
// "4294967295" gives -1.
int32_t ParseNumber(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
  uint32_t value = 0;
  for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) {
    value = value * 10u + static_cast<uint32_t>(text[pos] - '0');
  }
  return static_cast<int32_t>(negative ? 0u - value : value);
}

// Strict, unlike ParseNumber: the whole trimmed text must be a number within low and high, both
// included. On failure *value keeps what it had.
bool ReadInteger(QLineEdit* edit, int32_t low, int32_t high, int32_t* value, bool tell) {
  const std::string text = edit->text().trimmed().toStdString();
  size_t pos = 0;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
  // Ten digits at most, so strtoll cannot overflow. "4294967295" passes here and then fails the
  // range check, while an eleventh digit gets the not-an-integer message.
  const bool digits = pos < text.size() && text.size() - pos <= 10 &&
                      text.find_first_not_of("0123456789", pos) == std::string::npos;
  const long long number = digits ? std::strtoll(text.c_str(), nullptr, 10) : 0;
  const bool inRange = digits && number >= low && number <= high;
  if (inRange) {
    *value = static_cast<int32_t>(number);
    return true;
  }
  if (tell) {
    const QString message =
        digits ? QString::fromUtf8(kRangeFormat).arg(low).arg(high) : QString::fromUtf8(kNotAnInteger);
    const QPointer<QLineEdit> alive(edit);
    ShowManagerMessageBox(message.toStdString(), tz::kMbIconExclamation);
    if (!alive) return false;  // the page went while the box was open
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
  }
  return false;
}

namespace {

class FocusLossFilter : public QObject {
 public:
  FocusLossFilter(QObject* parent, std::function<void()> handler)
      : QObject(parent), m_handler(std::move(handler)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusOut && !s_running) {
      // Switching to another window or opening a popup such as a context menu does not count as
      // leaving the field.
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
        // One handler at a time: a handler that puts the focus back into its edit takes it
        // from another control, whose own handler must not answer with a second box.
        s_running = true;
        // A copy: the handler may end in the page's deletion, and this filter with it.
        const std::function<void()> handler = m_handler;
        handler();
        s_running = false;
      }
    }
    // The event is never swallowed, so the widget still handles its own focus loss.
    return false;
  }

 private:
  std::function<void()> m_handler;
  static inline bool s_running = false;
};

}  // namespace

// The widget owns the filter as its parent, so the handler lives no longer than the widget.
void OnFocusLost(QWidget* widget, std::function<void()> handler) {
  widget->installEventFilter(new FocusLossFilter(widget, std::move(handler)));
}

bool IsLocalEngine(const CTzMachine& session) {
  const std::string& address = session.GetServerAddress();
  const std::string& name = session.GetServerName();
  const CTzOrreryApp& app = session.GetApp();
  // Compares without regard to case. Empty strings never match, so a missing server name does not
  // equal a missing local one.
  auto same = [](const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    }
    return true;
  };
  return address.rfind("127.", 0) == 0 || same(address, app.GetLocalAddress()) || same(name, "localhost") ||
         same(name, app.GetLocalHostName());
}

}  // namespace form_fields
