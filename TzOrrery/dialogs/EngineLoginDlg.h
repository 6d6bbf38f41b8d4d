#pragma once

#include "TzOrrery/dialogs/DialogsScope.h"

#include <QDialog>

#include <cstdint>
#include <string>

#include "TzOrrery/session/ManagerSettings.h"

class CTzOrreryAppBase;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

// The connect dialog: the user picks a saved engine or types one, and logs in. OK saves the
// engine as the newest (at most ten are kept) and makes the typed password the one the
// next login sends.
class CEngineLoginDlg : public QDialog {
 public:
  static constexpr int32_t kMaxSavedEngines = 10;
  // Ports an engine may listen on (its configuration port is any the hive names); 0 connects
  // nowhere.
  static constexpr int32_t kMinPort = 1;
  static constexpr int32_t kMaxPort = 65535;

  CEngineLoginDlg(CTzOrreryAppBase& app, QWidget* parent = nullptr);

  QComboBox* EngineBox() const { return m_engine; }
  QLineEdit* PortEdit() const { return m_port; }
  QLineEdit* UserIdEdit() const { return m_userId; }
  QLineEdit* PasswordEdit() const { return m_password; }
  QCheckBox* RememberBox() const { return m_remember; }

  void accept() override;

 private:
  void Fill();
  void OnSelectionChanged(int row);
  // Whether "Remember Password" starts ticked for the saved engine `name` showing `password`.
  bool RemembersFor(const std::string& name, const std::string& password) const;

  CTzOrreryAppBase& m_app;
  // The engine whose password the user last asked to remember, still waiting for a login
  // that the engine accepts.
  std::string m_tickedEngine;
  SavedServers m_servers;
  QComboBox* m_engine = nullptr;
  QLineEdit* m_port = nullptr;
  QLineEdit* m_userId = nullptr;
  QLineEdit* m_password = nullptr;
  QCheckBox* m_remember = nullptr;
};
