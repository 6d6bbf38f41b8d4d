/*
 * Routes browser, file dialog and help calls through one process-wide set of replaceable hooks.
 * The address and file calls fall back to Qt when their hook is empty; help has no fallback and
 * does nothing unless a hook or an answer is set.
 */
#include "TzOrrery/session/TzShellSeams.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

#include <utility>

namespace {

struct Hooks {
  CTzShellSeams::OpenUrlHook openUrl;
  CTzShellSeams::FileNameHook fileName;
  CTzShellSeams::HelpHook help;
  CTzShellSeams::OpenFailedHook openFailed;
  // Serves only as an identity to compare, and is never dereferenced.
  const void* helpOwner = nullptr;
  std::function<void()> helpAnswer;
};

Hooks& TheHooks() {
  // Built on first use, so a hook can be set before main without depending on the order of static
  // initialization.
  static Hooks hooks;
  return hooks;
}

}  // namespace

bool CTzShellSeams::OpenUrl(const std::string& url) {
  // An installed hook replaces the desktop call entirely, and its result also decides whether
  // openFailed is told. Strict parsing keeps Qt from repairing a malformed address.
  const bool opened = TheHooks().openUrl
                          ? TheHooks().openUrl(url)
                          : QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
  if (!opened && TheHooks().openFailed) TheHooks().openFailed(url);
  return opened;
}

std::string CTzShellSeams::GetOpenFileName(const std::string& caption, const std::string& folder,
                                           const std::string& filter) {
  if (TheHooks().fileName) return TheHooks().fileName(caption, folder, filter);
  // Cancelling gives a null QString, which becomes "".
  return QFileDialog::getOpenFileName(nullptr, QString::fromStdString(caption),
                                      QString::fromStdString(folder), QString::fromStdString(filter))
      .toStdString();
}

void CTzShellSeams::ShowHelp(uint32_t contextId) {
  if (TheHooks().help) TheHooks().help(contextId);
  if (TheHooks().helpAnswer) TheHooks().helpAnswer();
}

void CTzShellSeams::SetOpenUrl(OpenUrlHook hook) {
  TheHooks().openUrl = std::move(hook);
}

void CTzShellSeams::SetOpenFileName(FileNameHook hook) {
  TheHooks().fileName = std::move(hook);
}

void CTzShellSeams::SetHelp(HelpHook hook) {
  TheHooks().help = std::move(hook);
}

void CTzShellSeams::SetHelpAnswer(const void* owner, std::function<void()> answer) {
  // Owner and answer change together, so the later caller displaces the earlier one.
  TheHooks().helpOwner = owner;
  TheHooks().helpAnswer = std::move(answer);
}

void CTzShellSeams::ClearHelpAnswer(const void* owner) {
  if (TheHooks().helpOwner != owner) return;
  TheHooks().helpOwner = nullptr;
  TheHooks().helpAnswer = nullptr;
}

void CTzShellSeams::SetOpenFailed(OpenFailedHook hook) {
  TheHooks().openFailed = std::move(hook);
}
