#include "LNM/windows/LnmPropertyPage.h"

#include <QLineEdit>

#include "LNM/core/LnmEngineApp.h"
#include "LNM/windows/LnmWindows.h"
#include "platform/core/MessageBox.h"

CLnmPropertyPage::CLnmPropertyPage(CLnmEngineApp& app, int dialogId, const QString& caption, QWidget* parent)
    : CPropertyPage(dialogId, caption, parent), m_app(app) {}

bool CLnmPropertyPage::CheckRange(QLineEdit* field, int low, int high, int* value) {
  bool ok = false;
  const int number = field->text().trimmed().toInt(&ok);
  if (ok && number >= low && number <= high) {
    *value = number;
    return true;
  }
  Refuse("Please enter an integer between " + std::to_string(low) + " and " + std::to_string(high) + ".",
         field);
  return false;
}

void CLnmPropertyPage::Refuse(const std::string& text, QWidget* field) {
  m_app.OpenRefusalBox(text, tz::kMbOk | tz::kMbIconExclamation);
  if (field == nullptr) return;
  // The sheet's focus comes back to it once the box has gone, wherever it was (a button
  // that was clicked, the next field).
  field->setFocus(Qt::OtherFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
}

void CLnmPropertyPage::ShowAbout() {
  CLnmWindows::ShowAboutBox(m_app, window());
}
