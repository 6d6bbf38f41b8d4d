#pragma once

#include "LNM/windows/LnmWindowsScope.h"

#include <QString>

#include "common/pages/PropertyPage.h"

class CLnmEngineApp;

// A page of the engine's property sheet: the values it shows, with the engine application it
// stores them through, and the engine's own range check and About box.
class CLnmPropertyPage : public CPropertyPage {
 public:
  CLnmPropertyPage(CLnmEngineApp& app, int dialogId, const QString& caption, QWidget* parent = nullptr);

 protected:
  // The range check of a number field: a box through the engine and false outside it.
  bool CheckRange(const QString& text, int low, int high, int* value);
  void ShowAbout();

  CLnmEngineApp& m_app;
};
