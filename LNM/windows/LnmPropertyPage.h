#pragma once

#include "LNM/windows/LnmWindowsScope.h"

#include <QString>
#include <string>

#include "common/pages/PropertyPage.h"

class CLnmEngineApp;
class QLineEdit;

// A page of the engine's property sheet: the values it shows, with the engine application it
// stores them through, and the engine's own range check and About box.
class CLnmPropertyPage : public CPropertyPage {
 public:
  CLnmPropertyPage(CLnmEngineApp& app, int dialogId, const QString& caption, QWidget* parent = nullptr);

 protected:
  // The range check of a number field: false outside it, after the refusal below.
  bool CheckRange(QLineEdit* field, int low, int high, int* value);
  // One box over the sheet that says why, and the field it is about has the focus once the
  // box is read (an edit with its text selected, so that what is typed next replaces it).
  void Refuse(const std::string& text, QWidget* field);
  void ShowAbout();

  CLnmEngineApp& m_app;
};
