#pragma once

#include <QDialog>
#include <QPointer>

#include "LNM/core/LnmCoreScope.h"

class CLnmEngineApp;

// The windows the engine's hidden window opens, kept apart from the core: the engine library
// gives the core its windows (LNM/windows) when it is loaded, so the core never includes
// them. Each runs its window modally on the engine thread, so sockets and the tick go on
// while it is open; `shown` points at the window while it is open, so that a quit can close
// it.
class IEngineWindows {
 public:
  virtual ~IEngineWindows() = default;

  // The question before the engine shuts down from its menu: true for Yes.
  virtual bool ConfirmClose(CLnmEngineApp& app, QPointer<QDialog>& shown) = 0;
  virtual void OpenPropertySheet(CLnmEngineApp& app, QPointer<QDialog>& shown) = 0;
  virtual void ShowAbout(CLnmEngineApp& app, QPointer<QDialog>& shown) = 0;
};
