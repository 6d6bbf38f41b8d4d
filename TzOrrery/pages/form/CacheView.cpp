/*
 * Shows five cache settings of the engine and a list of file patterns. Each setting has an index
 * that serves as its request number, its bit among the received answers and its place in kNames.
 * Once all five answers are in, leaving a field, Apply, a compare choice, the may-close hint and
 * the destructor lead to SaveFields, which sends four settings together or, if a field fails its
 * check, none. The ignore-case box is sent alone, and the patterns are left to their own list.
 */
#include "TzOrrery/pages/form/CacheView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "TzOrrery/pages/form/FilterPatternList.h"
#include "TzOrrery/pages/form/FormFields.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryDoc.h"
#include "common/client/TzMessage.h"
#include "common/client/TzMessageBoxes.h"
#include "common/client/TzSocket.h"
#include "platform/core/MessageBox.h"

namespace {

constexpr uint32_t kTemplateId = 135;
// Indexed by the page's value numbers, so the order must follow them. The same names are used to
// ask, to save and to recognise an answer.
constexpr const char* kNames[CCacheView::kValueCount] = {"DiskSize", "Folder", "Compare", "CompMinutes",
                                                         "AlwaysCheckIgnoreCase"};
constexpr int32_t kMinutesPerDay = 1440;

// One hook shared by all pages, created on first use. While it is empty, OnChooseFolder shows the
// system's folder dialog.
CCacheView::FolderHook& TheFolderHook() {
  static CCacheView::FolderHook hook;
  return hook;
}

// An empty folder becomes "/", and one that already ends in a slash is unchanged.
std::string WithTrailingSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

}  // namespace

void CCacheView::SetFolderHook(FolderHook hook) {
  TheFolderHook() = std::move(hook);
}

// Returns the folder with a slash at its end, or an empty string as the refusal, which the callers
// test for: "/var/cache" becomes "/var/cache/". Only the text is looked at, not whether the folder
// exists.
std::string CCacheView::CheckFolder(const std::string& folder) {
  // A root, or a folder straight below it, is never a cache folder: the cache's clearing
  // deletes what lies inside.
  if (folder.empty() || folder[0] != '/' || std::count(folder.begin(), folder.end(), '/') < 2) return "";
  return WithTrailingSlash(folder);
}

CCacheView::CCacheView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CTzFormView(document, node, kTemplateId, parent) {
  // Kept so that the destructor can tell whether the session still lives before it goes through
  // the node.
  if (node != nullptr) m_session = node->GetSession().Guard();
  // Shown until the engine's folder arrives. It is not sent meanwhile, because SaveFields waits
  // for all answers.
  m_folderText = WithTrailingSlash(QDir::tempPath().toStdString());
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout();
  m_size = new QLineEdit(this);
  auto* sizeLabel = new QLabel("&Disk Cache:", this);
  sizeLabel->setBuddy(m_size);
  grid->addWidget(sizeLabel, 0, 0);
  grid->addWidget(m_size, 0, 1);
  grid->addWidget(new QLabel("MBytes", this), 0, 2);
  m_folder = new QLineEdit(this);
  m_choose = new QPushButton("Choo&se Folder", this);
  auto* folderLabel = new QLabel("Disk Cache &Folder:", this);
  folderLabel->setBuddy(m_folder);
  grid->addWidget(folderLabel, 1, 0);
  grid->addWidget(m_folder, 1, 1);
  grid->addWidget(m_choose, 1, 2);
  layout->addLayout(grid);
  auto* compareGroup = new QGroupBox("File in cache is compared to file on network:", this);
  auto* compareLayout = new QHBoxLayout(compareGroup);
  auto* modes = new QButtonGroup(this);
  // The position of a text is the value of the setting: 0 every time, 1 never, 2 at the interval
  // given in days and hours.
  const char* modeTexts[] = {"&Every time", "&Never", "E&very"};
  for (int mode = 0; mode < 3; ++mode) {
    m_compare[mode] = new QRadioButton(modeTexts[mode], compareGroup);
    modes->addButton(m_compare[mode], mode);
    compareLayout->addWidget(m_compare[mode]);
    // Connected to clicked, which setChecked does not emit, so showing a value from the engine
    // does not save it back.
    connect(m_compare[mode], &QRadioButton::clicked, this, [this] { Save(); });
  }
  m_days = new QLineEdit(compareGroup);
  m_hours = new QLineEdit(compareGroup);
  m_daysLabel = new QLabel("days", compareGroup);
  m_hoursLabel = new QLabel("hours", compareGroup);
  compareLayout->addWidget(m_days);
  compareLayout->addWidget(m_daysLabel);
  compareLayout->addWidget(m_hours);
  compareLayout->addWidget(m_hoursLabel);
  compareLayout->addStretch(1);
  layout->addWidget(compareGroup);
  auto* patternGroup = new QGroupBox("Always &Compare Files Matching:", this);
  auto* patternLayout = new QVBoxLayout(patternGroup);
  m_patterns = new CFilterPatternList(
      node, {kHintCheckFilterAdded, kHintCheckFilterChanged, kHintCheckFilterDeleted}, "&Add", patternGroup);
  patternLayout->addWidget(m_patterns);
  m_ignoreCase = new QCheckBox("&Ignore Case", patternGroup);
  patternLayout->addWidget(m_ignoreCase);
  layout->addWidget(patternGroup, 1);
  m_clear = new QPushButton("Clear Dis&k Cache", this);
  m_apply = new QPushButton("&Apply", this);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(m_clear);
  buttons->addStretch(1);
  buttons->addWidget(m_apply);
  layout->addLayout(buttons);
  // The number fields save directly when left; the folder goes through OnFolderLeft, which checks
  // it and adds the slash first.
  for (QLineEdit* edit : {m_size, m_days, m_hours}) form_fields::OnFocusLost(edit, [this] { Save(); });
  form_fields::OnFocusLost(m_folder, [this] { OnFolderLeft(); });
  connect(m_apply, &QPushButton::clicked, this, [this] { Save(); });
  connect(m_choose, &QPushButton::clicked, this, [this] { OnChooseFolder(); });
  connect(m_clear, &QPushButton::clicked, this, [this] {
    if (GetNode() != nullptr) GetNode()->GetSession().SendCode(kClearDiskCache);
  });
  connect(m_ignoreCase, &QCheckBox::clicked, this, [this] {
    // This one goes on its own, never with the others.
    m_numbers[kAlwaysCheckIgnoreCase] = m_ignoreCase->isChecked() ? 1 : 0;
    // Looks at this setting's own bit only, so the box can be sent while other answers are still
    // awaited, but not before its own has come.
    if (GetNode() != nullptr && (GetReceived() & (1u << kAlwaysCheckIgnoreCase)) != 0) {
      GetNode()->GetSession().GetSocket().SendSetting(kSetValue, kNames[kAlwaysCheckIgnoreCase],
                                                      m_numbers[kAlwaysCheckIgnoreCase]);
    }
  });
  // The folder lies on the engine's machine: only there can this computer's browser find it.
  m_choose->setEnabled(node != nullptr && form_fields::IsLocalEngine(node->GetSession()));
  form_fields::TabInLayoutOrder(this);
  // Shows the starting values of the members, so the controls have content before the first
  // answer.
  for (int value = 0; value < kValueCount; ++value) ShowValue(value);
  ApplyIntervalRule();
}

// The guard is tested first: once the session is gone, its node may not be touched. The fields can
// still be read, since QWidget deletes its children after this body. Refusals stay silent because
// the page is going away.
CCacheView::~CCacheView() {
  if (m_session.expired() || GetNode() == nullptr || GetNode()->GetSession().IsClosed()) return;
  SaveFields(false);
}

void CCacheView::OnInitialUpdate() {
  BeginAwaiting();
  CTzFormView::OnInitialUpdate();
  if (GetNode() == nullptr) return;
  CTzSocket& socket = GetNode()->GetSession().GetSocket();
  for (int value = 0; value < kValueCount; ++value) {
    // The flag is false for the folder alone, the one value kept as text. The patterns are filled
    // separately and do not count among the awaited answers.
    socket.RequestSetting(kGetValue, value != kFolder, kNames[value]);
    Expect(value);
  }
  m_patterns->Fill();
}

void CCacheView::OnUpdate(CTzView*, int32_t hint, const TzHintObject& object) {
  // Saving at this point lets a field that cannot be read stop the closing, through
  // SetMayClose(false).
  if (hint == kHintMayClose) {
    Save();
    return;
  }
  if (m_patterns->OnHint(hint, object)) return;
  if (hint != kHintCacheValue || object.message == nullptr) return;
  // Answers are matched by name, so they may come in any order. A value that comes again later is
  // shown again and replaces what was typed.
  for (int value = 0; value < kValueCount; ++value) {
    if (!object.message->NameIs(kNames[value])) continue;
    if (value == kFolder) {
      m_folderText = object.message->GetValue();
    } else {
      m_numbers[value] = form_fields::ParseNumber(object.message->GetValue());
    }
    ShowValue(value);
    MarkReceived(value);
    // The interval fields depend on the compare mode, which may arrive after the minutes, so the
    // rule is applied once everything is in.
    if (AllReceived()) ApplyIntervalRule();
    return;
  }
}

void CCacheView::ShowValue(int value) {
  switch (value) {
    case kDiskSize:
      m_size->setText(QString::number(m_numbers[kDiskSize]));
      break;
    case kFolder:
      m_folder->setText(QString::fromStdString(m_folderText));
      break;
    case kCompare:
      // Guards the array index: a number outside 0 to 2 leaves the buttons as they are.
      if (m_numbers[kCompare] >= 0 && m_numbers[kCompare] < 3)
        m_compare[m_numbers[kCompare]]->setChecked(true);
      break;
    case kCompMinutes:
      // 1500 minutes show as 1 day and 1 hour: 1500 / 1440 is 1, and the remaining 60 minutes make
      // one hour.
      m_days->setText(QString::number(m_numbers[kCompMinutes] / kMinutesPerDay));
      m_hours->setText(QString::number((m_numbers[kCompMinutes] % kMinutesPerDay) / 60));
      break;
    default:
      m_ignoreCase->setChecked(m_numbers[kAlwaysCheckIgnoreCase] != 0);
      break;
  }
}

// Falls back on the stored number when no button is checked, so the result need not lie within 0
// to 2.
int CCacheView::CompareMode() const {
  for (int mode = 0; mode < 3; ++mode) {
    if (m_compare[mode]->isChecked()) return mode;
  }
  return m_numbers[kCompare];
}

// Only mode 2 uses the interval. ReadFields reads the days and hours in the other modes too, so
// they must hold valid numbers even while disabled.
void CCacheView::ApplyIntervalRule() {
  const bool every = CompareMode() == 2;
  for (QWidget* widget : {static_cast<QWidget*>(m_days), static_cast<QWidget*>(m_hours),
                          static_cast<QWidget*>(m_daysLabel), static_cast<QWidget*>(m_hoursLabel)}) {
    widget->setEnabled(every);
  }
}

void CCacheView::OnFolderLeft() {
  const std::string text = m_folder->text().toStdString();
  const std::string folder = CheckFolder(text);
  if (folder.empty()) {
    form_fields::TellRefusal(text.empty() ? kFolderEmpty : kFolderRoot, m_folder);
    return;
  }
  // Written back before saving, so the user sees the folder in the form that is sent.
  m_folder->setText(QString::fromStdString(folder));
  Save();
}

void CCacheView::OnChooseFolder() {
  const std::string start = m_folder->text().toStdString();
  // The dialog runs its own event loop, in which the page can be deleted; `self` is tested before
  // any member is used again.
  const QPointer<CCacheView> self(this);
  std::string chosen;
  if (TheFolderHook()) {
    chosen = TheFolderHook()(kBrowseTitle, start);
  } else {
    chosen =
        QFileDialog::getExistingDirectory(nullptr, kBrowseTitle, QString::fromStdString(start)).toStdString();
    // An empty result from the dialog is a cancel and passes silently, while an empty one from the
    // hook is refused below like the root.
    if (chosen.empty()) return;  // cancelled
  }
  if (!self) return;
  if (chosen.empty() || chosen == "/") {
    OpenManagerMessageBox(kChosenRoot, tz::kMbIconExclamation);
    return;
  }
  // Sent with the next save.
  m_folder->setText(QString::fromStdString(WithTrailingSlash(chosen)));
}

// Stops at the first bad field, so the user hears of one problem at a time. On false the outputs
// may be partly written and must not be used. 2 days and 3 hours give 2880 + 180 = 3060 minutes;
// the largest interval is 526980, well within 32 bits.
bool CCacheView::ReadFields(bool tell, int32_t* size, int32_t* minutes, std::string* folder) {
  int32_t days = 0;
  int32_t hours = 0;
  if (!form_fields::ReadInteger(m_size, 0, 32000, size, tell)) return false;
  if (!form_fields::ReadInteger(m_days, 0, 365, &days, tell)) return false;
  if (!form_fields::ReadInteger(m_hours, 0, 23, &hours, tell)) return false;
  *minutes = hours * 60 + days * kMinutesPerDay;
  *folder = CheckFolder(m_folder->text().toStdString());
  if (folder->empty()) {
    if (tell) form_fields::TellRefusal(m_folder->text().isEmpty() ? kFolderEmpty : kFolderRoot, m_folder);
    return false;
  }
  return true;
}

// Runs the same checks as a save, messages included, but discards the values and sends nothing.
bool CCacheView::CanReadFields() {
  int32_t size = 0;
  int32_t minutes = 0;
  std::string folder;
  return ReadFields(true, &size, &minutes, &folder);
}

void CCacheView::Save() {
  SaveFields(true);
}

void CCacheView::SaveFields(bool tell) {
  CTzMachineItem* node = GetNode();
  // A page still waiting shows no values of the engine's: nothing to check or send.
  if (node == nullptr || node->GetSession().IsClosed() || !AllReceived()) return;
  int32_t size = 0;
  int32_t minutes = 0;
  std::string folder;
  if (!ReadFields(tell, &size, &minutes, &folder)) {
    // Set on a silent save as well: `tell` decides only whether the user sees a message.
    GetDocument().SetMayClose(false);
    return;
  }
  ApplyIntervalRule();
  // The members change only after every field has passed, so a refused save leaves the last good
  // values in place.
  m_numbers[kDiskSize] = size;
  m_numbers[kCompare] = CompareMode();
  m_numbers[kCompMinutes] = minutes;
  m_folderText = folder;
  CTzSocket& socket = node->GetSession().GetSocket();
  socket.SendSetting(kSetValue, kNames[kDiskSize], m_numbers[kDiskSize]);
  socket.SendSetting(kSetValue, kNames[kFolder], m_folderText);
  socket.SendSetting(kSetValue, kNames[kCompare], m_numbers[kCompare]);
  socket.SendSetting(kSetValue, kNames[kCompMinutes], m_numbers[kCompMinutes]);
}
