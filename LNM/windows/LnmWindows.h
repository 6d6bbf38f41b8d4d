#pragma once

#include "LNM/windows/LnmWindowsScope.h"

#include <QDialog>
#include <QPointer>
#include <functional>

#include "LNM/core/EngineWindows.h"

class CLnmEngineApp;
class QWidget;

// The engine's windows as its hidden window opens them: the close warning, the property
// sheet and the About box. The engine library hands them to the core when it is loaded.
class CLnmWindows : public IEngineWindows {
 public:
  void ConfirmClose(CLnmEngineApp& app, QPointer<QDialog>& shown, std::function<void()> yes) override;
  void OpenPropertySheet(CLnmEngineApp& app, QPointer<QDialog>& shown) override;
  void ShowAbout(CLnmEngineApp& app, QPointer<QDialog>& shown) override;

  // Opens the About box modally over `parent` (over the whole program without one) and
  // returns at once; its icon follows the link state. `shown` (optional) points at the box
  // while it exists. The pages' About buttons use it too.
  static void ShowAboutBox(CLnmEngineApp& app, QWidget* parent, QPointer<QDialog>* shown = nullptr);
};
