#pragma once

#include "TzOrrery/dialogs/DialogsScope.h"

#include <QWidget>

#include <cstdint>
#include <string>

class QDateTimeEdit;
class QLineEdit;

// The date and time-of-day fields of the scheduled-item editor. Each holds its value as
// seconds since 1970, read in local time, and shows it either in a picker (a date field
// with a calendar, or a time field with arrows) or, in the typed form, in a plain edit box
// whose text is checked and normalised when it loses the focus; invalid text silently
// shows the value again. The date picker offers 1998-07-01 to 2037-12-31; typed years outside
// 1970 to 2037 are refused, since the values are 32-bit seconds since 1970.
class CDateTimeControl : public QWidget {
 public:
  enum class Form { kPicker, kTyped };

  int64_t GetValue() const { return m_value; }
  // Sets the value and shows it (the owner does this before the window opens).
  void SetValue(int64_t seconds);
  QDateTimeEdit* Picker() const { return m_picker; }
  QLineEdit* Edit() const { return m_edit; }
  // Checks and normalises the typed text, as a focus loss does.
  void OnEditLeft();

 protected:
  CDateTimeControl(Form form, QWidget* parent);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void CreatePicker(const QString& displayFormat, bool limitDates);
  virtual std::string FormatValue(int64_t seconds) const = 0;
  // True and `seconds` set for a valid text.
  virtual bool ParseText(const std::string& text, int64_t* seconds) const = 0;

 private:
  void ShowValue();

  const Form m_form;
  int64_t m_value;
  QLineEdit* m_edit = nullptr;
  QDateTimeEdit* m_picker = nullptr;
};

class CDateTimeEdit : public CDateTimeControl {
 public:
  explicit CDateTimeEdit(Form form = Form::kPicker, QWidget* parent = nullptr);

  // The typed date: month, day and year ("8 digits" and "6 digits" forms too); an empty
  // text is today. Gives the date at 00:00:00 local time.
  static bool ParseDate(const std::string& text, int64_t now, int64_t* seconds);
  // "%02d/%02d/%04d", month, day, year.
  static std::string FormatDate(int64_t seconds);

 protected:
  std::string FormatValue(int64_t seconds) const override { return FormatDate(seconds); }
  bool ParseText(const std::string& text, int64_t* seconds) const override;
};

class CTimeEdit : public CDateTimeControl {
 public:
  explicit CTimeEdit(Form form = Form::kPicker, QWidget* parent = nullptr,
                     const QString& localeTimeFormat = QString());

  // The typed time of day, 24-hour hours and minutes ("0830" too); an empty text is now.
  // Gives 1998-12-01 at that time, local, 0 seconds.
  static bool ParseTime(const std::string& text, int64_t now, int64_t* seconds);
  // "%02d:%02d", hours, minutes.
  static std::string FormatTime(int64_t seconds);
  // The locale's time format without its seconds: the first ":ss", "/ss", ":s", "/s" and
  // " ss" each go, in that order.
  static QString RemoveSeconds(QString format);

 protected:
  std::string FormatValue(int64_t seconds) const override { return FormatTime(seconds); }
  bool ParseText(const std::string& text, int64_t* seconds) const override;
};
