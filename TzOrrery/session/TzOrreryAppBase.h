#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TzOrrery/session/ManagerSettings.h"
#include "TzOrrery/session/TzOrreryDoc.h"
#include "common/records/ErrorSink.h"

class CHostLookup;
class CServerMruList;
class CTzMachineItem;
class CTzObject;

// The manager's application state that its session, its pages and its dialogs work with: the
// settings, the document, the password the next login sends, this computer's name and
// address, the recent engines, and the hooks through which they reach the program's windows.
// The application that makes the windows (CTzOrreryApp, with the frame) derives from it and
// installs the hooks; without them nothing is shown.
class CTzOrreryAppBase : public CErrorSink {
 public:
  // What a node does with its record once the user has answered its edit dialog with OK.
  using RecordAccepted = std::function<void(CTzObject& record)>;
  // Opens a node's edit dialog over a record it takes and returns at once; `accepted` runs
  // with the edited record when the user answers OK while the session still runs, and never
  // for Cancel.
  using RecordDialog =
      std::function<void(CTzMachineItem& node, std::unique_ptr<CTzObject> record, RecordAccepted accepted)>;

  CTzOrreryAppBase();
  ~CTzOrreryAppBase() override;
  CTzOrreryAppBase(const CTzOrreryAppBase&) = delete;
  CTzOrreryAppBase& operator=(const CTzOrreryAppBase&) = delete;

  CManagerSettings& Settings() { return m_settings; }
  CTzOrreryDoc& Document() { return m_document; }

  // The password that the next login sends (set by the connect dialog, a chosen recent
  // engine or the saved engine list).
  const std::string& GetCurrentPassword() const { return m_currentPassword; }
  void SetCurrentPassword(std::string password) { m_currentPassword = std::move(password); }
  // A password the connect dialog was asked to remember for an engine: it is saved only once
  // that engine has accepted a login with it, so a failed login keeps the one saved before.
  void SetPasswordToRemember(std::string engineName, std::string password);
  // The engine of that password ("" when none waits).
  const std::string& GetEngineToRemember() const { return m_rememberEngine; }
  // The login to the engine of that name succeeded with the current password.
  void OnLoginAccepted(const std::string& engineName);
  // A page of this manager sent the engine of that name a new login over its logged-in
  // connection: the user ID `userId`, and the password `password` when that was sent too.
  // The engine takes them as they come, except an empty password beside a user ID, which
  // leaves its password as it was. What the next login sends follows what the engine takes:
  // the saved engine's user ID, its remembered password (when one is remembered) and the
  // current password.
  void OnEngineLoginChanged(const std::string& engineName, const std::string& userId,
                            const std::optional<std::string>& password);

  // Reads this computer's host name and looks up its dotted address off this thread (each
  // "" when it cannot be had; the address until its lookup has ended too).
  void FindLocalIdentity();
  const std::string& GetLocalHostName() const { return m_localHostName; }
  const std::string& GetLocalAddress() const { return m_localAddress; }

  // The program's own version text.
  std::string GetVersionText() const;

  // Brings the main window to the front (message 49 of an engine).
  void SetBringForwardHook(std::function<void()> hook) { m_bringForward = std::move(hook); }
  void BringForward() const;

  void SetRecordDialog(RecordDialog dialog) { m_recordDialog = std::move(dialog); }
  // Without an installed dialog nothing opens and nothing is accepted (as for Cancel).
  void OpenRecordDialog(CTzMachineItem& node, std::unique_ptr<CTzObject> record,
                        RecordAccepted accepted) const;

  // The program is ending: every loop has been told to end. Code after a wait, and a
  // dialog's answer that comes meanwhile, look at this before they go on.
  bool IsQuitting() const { return m_quitting; }
  void Quit();

  bool IsMaster() const { return m_master; }
  // Read and cleared by the address-range page.
  bool TakeAddressRangeStart();
  bool GetTooltipsFlag() const { return m_tooltips; }
  void SetTooltipsFlag(bool on) { m_tooltips = on; }

  // The File menu's recent engines; null while "MRU Size" is 0.
  CServerMruList* GetMruList() const { return m_mruList.get(); }
  void AddToRecentFileList(const std::string& name);
  // Writes the new size, writes back and replaces the list (none for 0).
  void SetMruSize(int32_t size);

  // A help request: ids of the dialog range lose their offset, the main window's own id
  // has no help. There is no help file: the status bar says so.
  void WinHelp(uint32_t contextId);

  // The list-file hooks: the manager reads list files only to import them, and a file that
  // fails to load is neither reported nor replaced by its backup.
  void ReportError(int32_t kind, int32_t code, const std::string& text) override;
  bool ReportFileException() const { return true; }
  bool RecoverBadArchive() const { return false; }

 protected:
  // The recent-engine list was replaced (its size changed): the File menu shows the new one.
  virtual void OnRecentListReplaced() {}

  bool m_master = false;
  bool m_addressRangeStart = false;
  bool m_tooltips = true;

 private:
  CManagerSettings m_settings;
  CTzOrreryDoc m_document;
  std::string m_currentPassword;
  std::string m_rememberEngine;
  std::string m_rememberPassword;
  std::string m_localHostName;
  std::string m_localAddress;
  std::unique_ptr<CHostLookup> m_localLookup;
  std::function<void()> m_bringForward;
  RecordDialog m_recordDialog;
  std::unique_ptr<CServerMruList> m_mruList;
  bool m_quitting = false;
};
