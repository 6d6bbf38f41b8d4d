/*
 * Shows a date as text and as a number in two fields that nothing here reads back. The caller
 * fills them through SetValues, and can get the text from FormatDate.
 */
#include "TzOrrery/dialogs/AdDatabaseDateDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <ctime>

CAdDatabaseDateDlg::CAdDatabaseDateDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("New Ad Database Date");
  auto* grid = new QGridLayout(this);
  auto* note = new QLabel(
      "Be sure to set the web master values using these values below.  Changing them here has no affect.",
      this);
  note->setWordWrap(true);
  auto* dateLabel = new QLabel("&Date:", this);
  m_date = new QLineEdit(this);
  dateLabel->setBuddy(m_date);
  auto* valueLabel = new QLabel("&Date Value:", this);
  m_value = new QLineEdit(this);
  valueLabel->setBuddy(m_value);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* close = buttons->addButton("Close", QDialogButtonBox::AcceptRole);
  close->setDefault(true);
  grid->addWidget(note, 0, 0, 1, 2);
  grid->addWidget(dateLabel, 1, 0);
  grid->addWidget(m_date, 1, 1);
  grid->addWidget(valueLabel, 2, 0);
  grid->addWidget(m_value, 2, 1);
  grid->addWidget(buttons, 3, 0, 1, 2);
  // Close has the accept role, so pressing it raises accepted; the fields are not checked or
  // stored.
  connect(buttons, &QDialogButtonBox::accepted, this, &CAdDatabaseDateDlg::accept);
  // Until the caller sets values, the date is empty and the number is 0.
  SetValues(std::string(), 0);
}

void CAdDatabaseDateDlg::SetValues(const std::string& dateText, int32_t dateValue) {
  m_date->setText(QString::fromStdString(dateText));
  m_value->setText(QString::number(dateValue));
}

// Depends on the computer's time zone: 0 gives "01-01-1970-00:00:00" under UTC. A time that cannot
// be converted gives an empty string.
std::string CAdDatabaseDateDlg::FormatDate(int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return std::string();
  char text[64];
  // A four-digit year makes 19 characters, well within the buffer.
  const size_t length = std::strftime(text, sizeof(text), "%m-%d-%Y-%H:%M:%S", &local);
  return std::string(text, length);
}
