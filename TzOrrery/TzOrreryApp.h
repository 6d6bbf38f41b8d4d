#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "TzOrrery/ManagerSettings.h"
#include "TzOrrery/TzOrreryDoc.h"
#include "engine/control/shared/ErrorSink.h"

class CTzMachineItem;
class CTzObject;

// The manager's application state that its session works with: the settings, the document,
// the password the next login sends, this computer's name and address, and the hooks through
// which the session reaches the program's windows. The windows themselves install the hooks;
// without them nothing is shown.
class CTzOrreryApp : public CErrorSink {
 public:
  // Runs a node's edit dialog over a record: true for OK (the node then sends the record).
  using RecordDialog = std::function<bool(CTzMachineItem& node, CTzObject& record)>;

  CTzOrreryApp() = default;
  CTzOrreryApp(const CTzOrreryApp&) = delete;
  CTzOrreryApp& operator=(const CTzOrreryApp&) = delete;

  CManagerSettings& Settings() { return m_settings; }
  CTzOrreryDoc& Document() { return m_document; }

  // The password that the next login sends (set by the connect dialog, a chosen recent
  // engine or the saved engine list).
  const std::string& GetCurrentPassword() const { return m_currentPassword; }
  void SetCurrentPassword(std::string password) { m_currentPassword = std::move(password); }

  // Reads this computer's host name and its dotted address (each "" when it cannot be had).
  void FindLocalIdentity();
  const std::string& GetLocalHostName() const { return m_localHostName; }
  const std::string& GetLocalAddress() const { return m_localAddress; }

  // The program's own version text.
  std::string GetVersionText() const;

  // Brings the main window to the front (message 49 of an engine).
  void SetBringForwardHook(std::function<void()> hook) { m_bringForward = std::move(hook); }
  void BringForward() const;

  void SetRecordDialog(RecordDialog dialog) { m_recordDialog = std::move(dialog); }
  // False (Cancel) when no dialog is installed.
  bool RunRecordDialog(CTzMachineItem& node, CTzObject& record) const;

  // The list-file hooks: the manager reads list files only to import them, and a file that
  // fails to load is neither reported nor replaced by its backup.
  void ReportError(int32_t kind, int32_t code, const std::string& text) override;
  bool ReportFileException() const { return true; }
  bool RecoverBadArchive() const { return false; }

 private:
  CManagerSettings m_settings;
  CTzOrreryDoc m_document;
  std::string m_currentPassword;
  std::string m_localHostName;
  std::string m_localAddress;
  std::function<void()> m_bringForward;
  RecordDialog m_recordDialog;
};
