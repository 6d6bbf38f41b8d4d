#pragma once

#include "TzOrrery/dialogs/DialogsScope.h"

#include <QDialog>

#include <cstdint>
#include <string>

class QLineEdit;

// Shows the ad-database date that "&Set Date" has just sent, as text and as its number, for
// the web master's values; editing the fields has no effect.
class CAdDatabaseDateDlg : public QDialog {
 public:
  explicit CAdDatabaseDateDlg(QWidget* parent = nullptr);

  void SetValues(const std::string& dateText, int32_t dateValue);
  // `seconds` as local time, "%m-%d-%Y-%H:%M:%S".
  static std::string FormatDate(int64_t seconds);

  QLineEdit* DateEdit() const { return m_date; }
  QLineEdit* ValueEdit() const { return m_value; }

 private:
  QLineEdit* m_date = nullptr;
  QLineEdit* m_value = nullptr;
};
