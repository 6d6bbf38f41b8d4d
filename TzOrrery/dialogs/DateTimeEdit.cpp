/*
 * Keeps a moment as seconds since 1970 and shows it in a line edit or, in the picker form, in a
 * QDateTimeEdit that takes the edit's place. The base class holds the value and both widgets; the
 * derived classes supply parsing and formatting. The base constructor makes only the edit, and
 * each derived constructor then calls CreatePicker, which also shows the first value. After that
 * the picker stores each change at once, while typed text is read only when the edit loses the
 * focus or OnEditLeft is called.
 */
#include "TzOrrery/dialogs/DateTimeEdit.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/core/Clock.h"

namespace {

// Limits both what the edit accepts and how much of a string the static parsers read.
constexpr size_t kMaxText = 80;
constexpr size_t kMaxDigits = 20;

const QDateTime& PickerMin() {
  static const QDateTime time(QDate(1998, 7, 1), QTime(0, 0));
  return time;
}

const QDateTime& PickerMax() {
  static const QDateTime time(QDate(2037, 12, 31), QTime(0, 0));
  return time;
}

// False when the moment cannot be broken down into local fields; the formatters then return an
// empty text and the parsers fail.
bool LocalFields(int64_t seconds, std::tm* fields) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  return ::localtime_r(&time, fields) != nullptr;
}

// Takes the full year and a month from 1 to 12. The tm fields count from 1900 and from 0, so
// December 1998 is stored as 98 and 11.
int64_t LocalSeconds(int year, int month, int day, int hour, int minute) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  // A negative value makes mktime work out whether daylight saving time applies on that date.
  fields.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&fields));
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A blank after each of the given digit counts, as far as the text reaches.
std::string SplitDigits(const std::string& text, std::initializer_list<size_t> after) {
  // With marks 2 and 4, "07041999" becomes "07 04 1999". A mark at the very end adds nothing, so
  // "0704" becomes "07 04" without a trailing blank.
  std::string split;
  for (size_t i = 0; i < text.size(); ++i) {
    split += text[i];
    for (size_t mark : after) {
      if (i + 1 == mark && i + 1 < text.size()) split += ' ';
    }
  }
  return split;
}

// Numbers as runs of digits, each followed by whatever is not a digit; a number's run is
// cut at kMaxDigits digits. Stops at the first place without a digit.
std::vector<long long> ReadNumbers(const std::string& text, size_t wanted) {
  // "7/4/1999" gives 7, 4 and 1999. A sign is just another separator, so "8:-5" reads as 8 and 5,
  // and text that begins with a blank or a sign gives no numbers at all.
  std::vector<long long> numbers;
  size_t position = 0;
  while (numbers.size() < wanted && position < text.size() &&
         std::isdigit(static_cast<unsigned char>(text[position]))) {
    long long number = 0;
    size_t digits = 0;
    while (position < text.size() && std::isdigit(static_cast<unsigned char>(text[position]))) {
      // Past 18 digits the number is far out of every range; it only has to stay so.
      if (digits < kMaxDigits && number < 1'000'000'000'000'000LL)
        number = number * 10 + (text[position] - '0');
      ++digits;
      ++position;
    }
    numbers.push_back(number);
    while (position < text.size() && !std::isdigit(static_cast<unsigned char>(text[position]))) ++position;
  }
  return numbers;
}

}  // namespace

CDateTimeControl::CDateTimeControl(Form form, QWidget* parent)
    : QWidget(parent), m_form(form), m_value(tz::WallTime()) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_edit = new QLineEdit(this);
  m_edit->setMaxLength(static_cast<int>(kMaxText));
  layout->addWidget(m_edit);
  // The filter is how the control notices that the edit loses the focus.
  m_edit->installEventFilter(this);
  setFocusProxy(m_edit);
}

void CDateTimeControl::CreatePicker(const QString& displayFormat, bool limitDates) {
  if (m_form == Form::kPicker) {
    m_picker = new QDateTimeEdit(this);
    m_picker->setDisplayFormat(displayFormat);
    // A field that shows only the time of day would take the range's times as its own
    // bounds (the end is at 00:00), so only the date field has it.
    if (limitDates) m_picker->setDateTimeRange(PickerMin(), PickerMax());
    layout()->addWidget(m_picker);
    m_edit->hide();
    setFocusProxy(m_picker);
    connect(m_picker, &QDateTimeEdit::dateTimeChanged, this,
            [this](const QDateTime& time) { m_value = time.toSecsSinceEpoch(); });
  }
  // ShowValue calls the pure virtual FormatValue, so this method has to be called from a derived
  // constructor and not from the base one.
  ShowValue();
}

void CDateTimeControl::SetValue(int64_t seconds) {
  m_value = seconds;
  ShowValue();
}

// The edit is filled in the picker form too, although it is hidden there.
void CDateTimeControl::ShowValue() {
  m_edit->setText(QString::fromStdString(FormatValue(m_value)));
  if (m_picker != nullptr) {
    // Showing is not choosing: a value outside the picker's range stays as it is.
    const QSignalBlocker quiet(m_picker);
    m_picker->setDateTime(QDateTime::fromSecsSinceEpoch(m_value));
  }
}

void CDateTimeControl::OnEditLeft() {
  // In the picker form the value comes from the picker, and the hidden edit's text must not
  // replace it.
  if (m_picker != nullptr) return;
  int64_t seconds = 0;
  // Parsing goes into a local, so a refused text leaves m_value as it was. An accepted one is
  // shown in its standard form: "7/4/99" turns into "07/04/1999".
  if (ParseText(m_edit->text().toStdString(), &seconds)) {
    m_value = seconds;
    m_edit->setText(QString::fromStdString(FormatValue(m_value)));
  } else {
    ShowValue();
  }
}

bool CDateTimeControl::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed and then passed on, so the edit still does its own focus handling.
  if (watched == m_edit && event->type() == QEvent::FocusOut) OnEditLeft();
  return QWidget::eventFilter(watched, event);
}

CDateTimeEdit::CDateTimeEdit(Form form, QWidget* parent) : CDateTimeControl(form, parent) {
  CreatePicker(QLocale().dateFormat(QLocale::LongFormat), true);
  if (Picker() != nullptr) Picker()->setCalendarPopup(true);
}

bool CDateTimeEdit::ParseText(const std::string& text, int64_t* seconds) const {
  return ParseDate(text, tz::WallTime(), seconds);
}

bool CDateTimeEdit::ParseDate(const std::string& typed, int64_t now, int64_t* seconds) {
  std::string text = typed.substr(0, kMaxText);
  if (text.empty()) {
    std::tm today{};
    if (!LocalFields(now, &today)) return false;
    *seconds = LocalSeconds(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, 0, 0);
    return true;
  }
  // Only text made up entirely of digits is split, so "070499" becomes "07 04 99" while "7/4/99"
  // is read as typed.
  if (AllDigits(text)) text = SplitDigits(text, {2, 4});
  const std::vector<long long> numbers = ReadNumbers(text, 3);
  if (numbers.size() < 3) return false;
  const long long month = numbers[0];
  const long long day = numbers[1];
  long long year = numbers[2];
  // A year below 100 counts from 1900, so 99 means 1999, and 70 is the lowest short year that
  // passes the range check.
  if (year < 100) year += 1900;
  // The ranges are checked on the long long values, before the casts to int, so an oversized
  // number cannot wrap into a valid one.
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1970 || year > 2037) return false;
  if (month == 2 && day > 29) return false;
  if (day == 31 && (month == 4 || month == 6 || month == 9 || month == 11)) return false;
  *seconds = LocalSeconds(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day), 0, 0);
  return true;
}

std::string CDateTimeEdit::FormatDate(int64_t seconds) {
  std::tm fields{};
  if (!LocalFields(seconds, &fields)) return std::string();
  char text[32];
  std::snprintf(text, sizeof(text), "%02d/%02d/%04d", fields.tm_mon + 1, fields.tm_mday,
                fields.tm_year + 1900);
  return text;
}

CTimeEdit::CTimeEdit(Form form, QWidget* parent, const QString& localeTimeFormat)
    : CDateTimeControl(form, parent) {
  // An empty localeTimeFormat selects the locale's own long format; a given one is cut at 80
  // characters.
  CreatePicker(RemoveSeconds(localeTimeFormat.isEmpty() ? QLocale().timeFormat(QLocale::LongFormat)
                                                        : localeTimeFormat.left(80)),
               false);
}

bool CTimeEdit::ParseText(const std::string& text, int64_t* seconds) const {
  return ParseTime(text, tz::WallTime(), seconds);
}

bool CTimeEdit::ParseTime(const std::string& typed, int64_t now, int64_t* seconds) {
  std::string text = typed.substr(0, kMaxText);
  long long hours = 0;
  long long minutes = 0;
  if (text.empty()) {
    std::tm current{};
    if (!LocalFields(now, &current)) return false;
    hours = current.tm_hour;
    minutes = current.tm_min;
  } else {
    // "0830" becomes "08 30", and in "08 30 15" the seconds are ignored because only two numbers
    // are read. "830" splits into 83 and 0 and is refused by the hour check.
    if (AllDigits(text)) text = SplitDigits(text, {2, 4, 6});
    const std::vector<long long> numbers = ReadNumbers(text, 2);
    if (numbers.size() < 2) return false;
    hours = numbers[0];
    minutes = numbers[1];
  }
  // The result lies on a fixed date, so two values made here differ only by their time of day.
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return false;
  *seconds = LocalSeconds(1998, 12, 1, static_cast<int>(hours), static_cast<int>(minutes));
  return true;
}

std::string CTimeEdit::FormatTime(int64_t seconds) {
  std::tm fields{};
  if (!LocalFields(seconds, &fields)) return std::string();
  char text[16];
  std::snprintf(text, sizeof(text), "%02d:%02d", fields.tm_hour, fields.tm_min);
  return text;
}

QString CTimeEdit::RemoveSeconds(QString format) {
  // The double forms come before the single ones with the same separator; otherwise ":s" would
  // take half of ":ss" and leave a stray "s". "h:mm:ss AP" becomes "h:mm AP".
  for (const char* part : {":ss", "/ss", ":s", "/s", " ss"}) {
    const int at = format.indexOf(QLatin1String(part));
    if (at >= 0) format.remove(at, static_cast<int>(std::char_traits<char>::length(part)));
  }
  return format;
}
