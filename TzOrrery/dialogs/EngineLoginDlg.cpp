/*
 * Fills the connect form from the saved servers and, on OK, writes the entry back as the newest
 * and hands the typed password to the application. The saved names, ports, user IDs and passwords
 * are parallel lists, oldest first, whereas the combo box shows the newest first, so row and index
 * run in opposite directions. Fill keeps its copy in m_servers for the selection handler; accept
 * reads the settings afresh and edits that second copy instead.
 */
#include "TzOrrery/dialogs/EngineLoginDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "TzOrrery/session/TzOrreryAppBase.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/client/TzMessageBoxes.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"

namespace {

constexpr uint32_t kHelpId = 0x20000 + 165;

// The count is capped at the list's size, since a parallel list may be shorter than the names.
template <class List>
void DropOldest(List& list, size_t count) {
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(count, list.size())));
}

// The names decide how many entries go, and the same number leaves the front of each list so that
// the indexes still match. With 12 names and a limit of 10, entries 0 and 1 are dropped.
void KeepNewest(SavedServers& servers, size_t most) {
  if (servers.names.size() <= most) return;
  const size_t excess = servers.names.size() - most;
  DropOldest(servers.names, excess);
  DropOldest(servers.ports, excess);
  DropOldest(servers.userIds, excess);
  DropOldest(servers.passwords, excess);
}

// Gives the fallback where a parallel list has no entry for a name.
template <class T>
T At(const std::vector<T>& list, size_t index, T fallback) {
  return index < list.size() ? list[index] : fallback;
}

}  // namespace

CEngineLoginDlg::CEngineLoginDlg(CTzOrreryAppBase& app, QWidget* parent)
    : QDialog(parent), m_app(app), m_tickedEngine(app.GetEngineToRemember()) {
  // A dialog that is cancelled leaves no password for the next login.
  m_app.SetCurrentPassword(std::string());
  // m_tickedEngine took its copy in the initialiser list, so clearing the application's entry here
  // does not lose it.
  m_app.SetPasswordToRemember(std::string(), std::string());
  setWindowTitle(QString::fromStdString(tz::LoadString(orrery_strings::kLoginCaption)));
  setWindowIcon(QIcon(QStringLiteral(":/icons/%1.bmp").arg(orrery_resources::kIconConnect)));

  m_engine = new QComboBox(this);
  m_engine->setEditable(true);
  // Enter must not add rows of its own, because OnSelectionChanged derives the index in m_servers
  // from the row number.
  m_engine->setInsertPolicy(QComboBox::NoInsert);
  m_engine->setMinimumWidth(260);
  // No completion of the typed name: its selected tail would take the first Enter, which
  // belongs to OK.
  m_engine->setCompleter(nullptr);
  auto* engineLabel = new QLabel(tr("&Server Name or IP Address"), this);
  engineLabel->setBuddy(m_engine);
  auto* remark = new QLabel(tr("(\"localhost\" or \"127.0.0.1\" for this computer)"), this);

  m_port = new QLineEdit(this);
  m_port->setMaxLength(5);
  m_userId = new QLineEdit(this);
  m_password = new QLineEdit(this);
  m_password->setEchoMode(QLineEdit::Password);
  m_remember = new QCheckBox(tr("&Remember Password"), this);

  auto* group = new QGroupBox(tr(" Corvantile Engine: "), this);
  auto* form = new QFormLayout(group);
  form->addRow(engineLabel);
  form->addRow(m_engine);
  form->addRow(remark);
  form->addRow(tr("&Configuration Port (913 default):"), m_port);
  form->addRow(tr("&User ID:"), m_userId);
  form->addRow(tr("&Password:"), m_password);
  form->addRow(m_remember);

  auto* buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  buttons->button(QDialogButtonBox::Help)->setText(tr("&Help"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this, [this] { m_app.WinHelp(kHelpId); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addWidget(buttons);

  Fill();
  // activated is emitted for a user's choice and not for setCurrentIndex, so filling the form in
  // code does not trigger the handler.
  connect(m_engine, &QComboBox::activated, this, [this](int row) { OnSelectionChanged(row); });
}

void CEngineLoginDlg::Fill() {
  m_app.Settings().ReadServers(&m_servers);
  KeepNewest(m_servers, kMaxSavedEngines);
  m_engine->clear();
  // Inserting each name at row 0 reverses the order and puts the newest on top.
  for (const std::string& name : m_servers.names) m_engine->insertItem(0, QString::fromStdString(name));

  // These values stand when no server is saved; otherwise the newest entry replaces them.
  std::string name = "localhost";
  int32_t port = CManagerSettings::kDefaultPort;
  std::string userId;
  std::string password;
  if (!m_servers.names.empty()) {
    const size_t newest = m_servers.names.size() - 1;
    name = m_servers.names[newest];
    port = At(m_servers.ports, newest, CManagerSettings::kDefaultPort);
    userId = At(m_servers.userIds, newest, std::string());
    password = At(m_servers.passwords, newest, std::string());
  }
  // The index is set before the text, because changing the index replaces the edit text; -1 would
  // leave it empty and lose "localhost".
  m_engine->setCurrentIndex(m_servers.names.empty() ? -1 : 0);
  m_engine->setEditText(QString::fromStdString(name));
  m_port->setText(QString::number(port));
  m_userId->setText(QString::fromStdString(userId));
  m_password->setText(QString::fromStdString(password));
  m_remember->setChecked(RemembersFor(name, password));
  // The focus goes to the password only when a user ID is known but its password is not; in the
  // other cases it starts at the server name.
  if (userId.empty()) {
    m_engine->setFocus();
  } else if (password.empty()) {
    m_password->setFocus();
  } else {
    m_engine->setFocus();
  }
}

void CEngineLoginDlg::OnSelectionChanged(int row) {
  if (row < 0 || row >= static_cast<int>(m_servers.names.size())) return;
  // Row 0 is the newest: with four names, row 0 maps to index 3 and row 3 to index 0.
  const size_t index = m_servers.names.size() - 1 - static_cast<size_t>(row);
  m_engine->setEditText(m_engine->itemText(row));
  m_port->setText(QString::number(At(m_servers.ports, index, CManagerSettings::kDefaultPort)));
  m_userId->setText(QString::fromStdString(At(m_servers.userIds, index, std::string())));
  const std::string password = At(m_servers.passwords, index, std::string());
  m_password->setText(QString::fromStdString(password));
  // The box goes with the password shown, or OK would save that engine's password empty.
  m_remember->setChecked(RemembersFor(m_servers.names[index], password));
}

bool CEngineLoginDlg::RemembersFor(const std::string& name, const std::string& password) const {
  // A login that the engine refused leaves its password unsaved, not the user's wish to save it.
  return !password.empty() || (!m_tickedEngine.empty() && name == m_tickedEngine);
}

void CEngineLoginDlg::accept() {
  bool isNumber = false;
  // toInt also reports failure for an empty field and for a number too large for int, so both end
  // in the message. Blanks around the number are accepted.
  const int port = m_port->text().trimmed().toInt(&isNumber);
  if (!isNumber || port < kMinPort || port > kMaxPort) {
    OpenManagerMessageBox("Please enter an integer between " + std::to_string(kMinPort) + " and " +
                              std::to_string(kMaxPort) + ".",
                          tz::kMbIconExclamation);
    m_port->setFocus();
    m_port->selectAll();
    return;
  }
  const std::string name = m_engine->currentText().toStdString();
  const std::string userId = m_userId->text().toStdString();
  const std::string password = m_password->text().toStdString();

  // Reading again keeps whatever was saved since Fill ran, and brings back entries exactly as
  // stored.
  SavedServers servers;
  m_app.Settings().ReadServers(&servers);
  // A password to remember replaces the saved one only once the engine has taken it.
  std::string saved;
  // Takes the entry with exactly this name out of the lists so that it can be added again at the
  // end. Its password is fetched before the erasing, and the size checks cover lists shorter than
  // the names.
  for (size_t i = 0; i < servers.names.size(); ++i) {
    if (servers.names[i] != name) continue;
    const auto at = static_cast<std::ptrdiff_t>(i);
    saved = At(servers.passwords, i, std::string());
    servers.names.erase(servers.names.begin() + at);
    if (i < servers.ports.size()) servers.ports.erase(servers.ports.begin() + at);
    if (i < servers.userIds.size()) servers.userIds.erase(servers.userIds.begin() + at);
    if (i < servers.passwords.size()) servers.passwords.erase(servers.passwords.begin() + at);
    break;
  }
  servers.names.push_back(name);
  servers.ports.push_back(port);
  servers.userIds.push_back(userId);
  // With the box ticked the earlier saved password stays, which is empty for a new engine;
  // unticked, it is wiped. The typed password is not written here.
  servers.passwords.push_back(m_remember->isChecked() ? saved : std::string());
  // Trimming after the push makes a new eleventh engine displace the oldest one and not itself.
  KeepNewest(servers, kMaxSavedEngines);
  m_app.Settings().WriteServers(servers);
  m_app.SetCurrentPassword(password);
  // When the box is not ticked, the application keeps the empty entry set by the constructor.
  if (m_remember->isChecked()) m_app.SetPasswordToRemember(name, password);
  QDialog::accept();
}
