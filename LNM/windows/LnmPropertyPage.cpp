#include "LNM/windows/LnmPropertyPage.h"

#include "LNM/core/LnmEngineApp.h"
#include "LNM/windows/LnmWindows.h"
#include "platform/core/MessageBox.h"

CLnmPropertyPage::CLnmPropertyPage(CLnmEngineApp& app, int dialogId, const QString& caption, QWidget* parent)
    : CPropertyPage(dialogId, caption, parent), m_app(app) {}

bool CLnmPropertyPage::CheckRange(const QString& text, int low, int high, int* value) {
  bool ok = false;
  const int number = text.trimmed().toInt(&ok);
  if (ok && number >= low && number <= high) {
    *value = number;
    return true;
  }
  m_app.OpenMessageBox(
      "Please enter an integer between " + std::to_string(low) + " and " + std::to_string(high) + ".",
      tz::kMbOk | tz::kMbIconExclamation);
  return false;
}

void CLnmPropertyPage::ShowAbout() {
  CLnmWindows::ShowAboutBox(m_app, window());
}
