#pragma once

#include "LNM/windows/LnmWindowsScope.h"

#include <QDialog>
#include <QPointer>

#include "LNM/core/EngineWindows.h"

class CLnmEngineApp;
class QWidget;

// The engine's windows as its hidden window opens them: the close warning, the property
// sheet and the About box. The engine library hands them to the core when it is loaded.
class CLnmWindows : public IEngineWindows {
 public:
  bool ConfirmClose(CLnmEngineApp& app, QPointer<QDialog>& shown) override;
  void OpenPropertySheet(CLnmEngineApp& app, QPointer<QDialog>& shown) override;
  void ShowAbout(CLnmEngineApp& app, QPointer<QDialog>& shown) override;

  // Shows the About box modally over `parent`; its icon follows the link state. `shown`
  // (optional) points at the box while it is open. The pages' About buttons use it too.
  static void ShowAboutBox(CLnmEngineApp& app, QWidget* parent, QPointer<QDialog>* shown = nullptr);
};
