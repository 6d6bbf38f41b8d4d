#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>

#include "LNM/core/LnmCoreScope.h"

class CLnmEngineApp;

// The windows the engine's hidden window opens, kept apart from the core: the engine library
// gives the core its windows (LNM/windows) when it is loaded, so the core never includes
// them. Each opens its window modally and returns at once, so sockets and the tick go on
// while it is open and nothing runs under the caller; the window frees itself once closed.
// `shown` points at the window while it exists, so that a quit can close it.
class IEngineWindows {
 public:
  virtual ~IEngineWindows() = default;

  // The question before the engine shuts down from its menu: `yes` runs once the user
  // answers Yes, and never on No or when the question is closed unanswered.
  virtual void ConfirmClose(CLnmEngineApp& app, QPointer<QDialog>& shown, std::function<void()> yes) = 0;
  virtual void OpenPropertySheet(CLnmEngineApp& app, QPointer<QDialog>& shown) = 0;
  virtual void ShowAbout(CLnmEngineApp& app, QPointer<QDialog>& shown) = 0;
};
