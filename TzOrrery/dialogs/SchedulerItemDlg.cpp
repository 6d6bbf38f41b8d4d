/*
 * Builds the two-page editor of a scheduled item and its two sub-dialogs, all of them working on
 * one record held by reference. The constructors fill the controls from the record, and values go
 * back when a page's OnKillActive or a sub-dialog's accept runs. The sheet calls OnKillActive for
 * the page being left on a tab change and for the current page on OK; false keeps the user there.
 * The sub-dialogs write at their own OK, before the sheet's, and the fields they write are not
 * ones that the Schedule page writes, so neither overwrites the other.
 */
#include "TzOrrery/dialogs/SchedulerItemDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <ctime>

#include "TzOrrery/dialogs/DateTimeEdit.h"
#include "TzOrrery/dialogs/InternetShortcut.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzScheduleItem.h"
#include "TzOrrery/session/TzShellSeams.h"
#include "common/client/TzMessageBoxes.h"
#include "common/pages/RememberedPage.h"
#include "common/records/SchedulerItem.h"
#include "platform/core/MessageBox.h"

namespace {

constexpr int kSpinMax = 32000;

// The range has to come before the value: a new QSpinBox runs from 0 to 99 and would cut 500 down
// to 99. A value outside low to high is shown as the nearer bound, and that bound is what gets
// stored when the controls are read back.
QSpinBox* Spin(int low, int high, int value, QWidget* parent) {
  auto* spin = new QSpinBox(parent);
  spin->setRange(low, high);
  spin->setValue(value);
  return spin;
}

void Exclaim(const char* text) {
  OpenManagerMessageBox(text, tz::kMbIconExclamation);
}

}  // namespace

// ---- Task ---------------------------------------------------------------------------------

std::string CSchedulerItemTaskDlg::FormatTime(int64_t seconds) {
  // The conversion gives local time, which is also what the Schedule page assumes when it puts a
  // start together.
  const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds);
  const QLocale locale;
  const QString timeFormat = CTimeEdit::RemoveSeconds(locale.timeFormat(QLocale::LongFormat));
  return (locale.toString(time.date(), QLocale::ShortFormat) + ' ' + locale.toString(time.time(), timeFormat))
      .toStdString();
}

std::string CSchedulerItemTaskDlg::StatusText(const CSchedulerItem& item) {
  // The run flag is tested first, so the result time and text of an item that has not run are not
  // looked at.
  if (item.m_hasRun == 0) return kNeverRun;
  if (item.m_resultTime == CSchedulerItem::NotYetTime()) return kNoStatus;
  return FormatTime(item.m_resultTime) + " - " + item.m_resultText;
}

// Only reads the record. The status is a snapshot taken here and does not follow later changes to
// the item.
CSchedulerItemTaskDlg::CSchedulerItemTaskDlg(CSchedulerItem& item, QWidget* parent)
    : CPropertyPage(kDialogId, "Task", parent), m_item(item) {
  setWindowTitle("Task");
  auto* grid = new QGridLayout(this);
  auto* nameLabel = new QLabel("&Name:", this);
  m_name = new QLineEdit(QString::fromStdString(item.m_name), this);
  nameLabel->setBuddy(m_name);
  m_import = new QPushButton("&Import from Favorites...", this);
  auto* addressLabel = new QLabel("&Address:", this);
  m_address = new QLineEdit(QString::fromStdString(item.m_url), this);
  addressLabel->setBuddy(m_address);
  auto* descriptionLabel = new QLabel("&Description:", this);
  m_description = new QLineEdit(QString::fromStdString(item.m_description), this);
  descriptionLabel->setBuddy(m_description);
  m_enabled = new QCheckBox("&Enabled (scheduled task runs at specified time)", this);
  // The record's switches are integers: any non-zero value shows as checked, and OnKillActive
  // stores exactly 1 or 0.
  m_enabled->setChecked(item.m_enabled != 0);
  m_deleteWhenDone = new QCheckBox("De&lete the scheduled task when finished.", this);
  m_deleteWhenDone->setChecked(item.m_deleteWhenDone != 0);
  auto* depthLabel = new QLabel("De&pth:", this);
  m_depth = Spin(0, kSpinMax, item.m_depth, this);
  depthLabel->setBuddy(m_depth);
  auto* statusGroup = new QGroupBox(" Status ", this);
  auto* statusLayout = new QVBoxLayout(statusGroup);
  m_status = new QLabel(QString::fromStdString(StatusText(item)), statusGroup);
  m_status->setWordWrap(true);
  statusLayout->addWidget(m_status);

  grid->addWidget(nameLabel, 0, 0);
  grid->addWidget(m_name, 0, 1);
  grid->addWidget(m_import, 0, 2);
  grid->addWidget(addressLabel, 1, 0);
  grid->addWidget(m_address, 1, 1, 1, 2);
  grid->addWidget(descriptionLabel, 2, 0);
  grid->addWidget(m_description, 2, 1, 1, 2);
  grid->addWidget(m_enabled, 3, 0, 1, 3);
  grid->addWidget(m_deleteWhenDone, 4, 0, 1, 3);
  grid->addWidget(depthLabel, 5, 0);
  grid->addWidget(m_depth, 5, 1);
  grid->addWidget(statusGroup, 6, 0, 1, 3);
  grid->setRowStretch(7, 1);

  // The category-list download fetches its own address.
  if (item.m_kind == 1) {
    // Disabled controls keep their contents, so OnKillActive still checks this address and writes
    // it and the depth back like those of other kinds.
    for (QWidget* control : {static_cast<QWidget*>(m_import), static_cast<QWidget*>(addressLabel),
                             static_cast<QWidget*>(m_address), static_cast<QWidget*>(depthLabel),
                             static_cast<QWidget*>(m_depth)}) {
      control->setEnabled(false);
    }
  }
  connect(m_import, &QPushButton::clicked, this, [this] { OnImport(); });
}

// Puts the title and address of a chosen shortcut into the boxes only; the record gets them later,
// through OnKillActive and its checks.
void CSchedulerItemTaskDlg::OnImport() {
  std::string title;
  std::string url;
  // The page can be destroyed while the file prompt is open, so the pointer has to be tested
  // before a member is touched.
  const QPointer<CSchedulerItemTaskDlg> self(this);
  const bool chosen = ImportInternetShortcut(&title, &url);
  if (!self || !chosen) return;
  m_name->setText(QString::fromStdString(title));
  m_address->setText(QString::fromStdString(url));
}

// Tests name, address and protocol in that order and reports the first failure only. Nothing is
// written until all three hold, so a refused page leaves the record as it was.
bool CSchedulerItemTaskDlg::OnKillActive() {
  QLineEdit* refused = nullptr;
  if (m_name->text().isEmpty()) {
    Exclaim(kNoName);
    refused = m_name;
  } else if (m_address->text().isEmpty()) {
    Exclaim(kNoAddress);
    refused = m_address;
  } else if (!m_address->text().contains(QLatin1String("://"))) {
    Exclaim(kNoProtocol);
    refused = m_address;
  }
  // A set pointer means refusal and also names the box that gets the focus, so the user lands
  // where the correction is needed.
  if (refused != nullptr) {
    refused->setFocus();
    return false;
  }
  m_item.m_name = m_name->text().toStdString();
  m_item.m_description = m_description->text().toStdString();
  m_item.m_url = m_address->text().toStdString();
  m_item.m_enabled = m_enabled->isChecked() ? 1 : 0;
  m_item.m_deleteWhenDone = m_deleteWhenDone->isChecked() ? 1 : 0;
  m_item.m_depth = m_depth->value();
  return true;
}

// ---- Schedule -----------------------------------------------------------------------------

CSchedulerItemScheduleDlg::CSchedulerItemScheduleDlg(CSchedulerItem& item, QWidget* parent)
    : CPropertyPage(kDialogId, "Schedule", parent), m_item(item) {
  setWindowTitle("Schedule");
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  auto* typeLabel = new QLabel("&Schedule Task:", this);
  m_type = new QComboBox(this);
  // The position in this list is the stored schedule type: OnKillActive saves the index and
  // ApplyLayout compares it with the record's constants. Reordering the entries would change the
  // meaning of saved items. A type outside 0 to 3 is clamped, so 7 opens as "Once".
  m_type->addItems({"Daily", "Weekly", "Monthly", "Once"});
  m_type->setCurrentIndex(std::clamp(item.m_scheduleType, 0, 3));
  typeLabel->setBuddy(m_type);
  m_advanced = new QPushButton("Ad&vanced...", this);
  top->addWidget(typeLabel);
  top->addWidget(m_type);
  top->addStretch(1);
  top->addWidget(m_advanced);
  layout->addLayout(top);

  auto* start = new QGroupBox(" Start On ", this);
  auto* startLayout = new QHBoxLayout(start);
  auto* dateLabel = new QLabel("S&tart Date:", start);
  // Date and time controls both receive the full start timestamp. Each one later supplies only its
  // own half, which OnKillActive joins again.
  m_startDate = new CDateTimeEdit(CDateTimeEdit::Form::kPicker, start);
  m_startDate->SetValue(item.m_start);
  dateLabel->setBuddy(m_startDate);
  auto* timeLabel = new QLabel("&At:", start);
  m_startTime = new CTimeEdit(CTimeEdit::Form::kPicker, start);
  m_startTime->SetValue(item.m_start);
  timeLabel->setBuddy(m_startTime);
  startLayout->addWidget(dateLabel);
  startLayout->addWidget(m_startDate, 1);
  startLayout->addWidget(timeLabel);
  startLayout->addWidget(m_startTime);
  layout->addWidget(start);

  auto* frame = new QGroupBox(" Schedule ", this);
  m_frame = frame;
  auto* frameLayout = new QVBoxLayout(frame);

  // The daily, weekly and monthly panels are all built, whatever the type, and share the frame.
  // ApplyLayout then shows one of them at most.
  m_daily = new QWidget(frame);
  auto* daily = new QHBoxLayout(m_daily);
  auto* dailyLabel = new QLabel("&Every", m_daily);
  m_everyNDays = Spin(1, kSpinMax, item.m_everyNDays, m_daily);
  dailyLabel->setBuddy(m_everyNDays);
  daily->addWidget(dailyLabel);
  daily->addWidget(m_everyNDays);
  daily->addWidget(new QLabel("day(s)", m_daily));
  daily->addStretch(1);
  frameLayout->addWidget(m_daily);

  m_weekly = new QWidget(frame);
  auto* weekly = new QGridLayout(m_weekly);
  auto* weeklyLabel = new QLabel("&Every", m_weekly);
  m_everyNWeeks = Spin(1, kSpinMax, item.m_everyNWeeks, m_weekly);
  weeklyLabel->setBuddy(m_everyNWeeks);
  weekly->addWidget(weeklyLabel, 0, 0);
  weekly->addWidget(m_everyNWeeks, 0, 1);
  auto* weeksLabel = new QLabel("week(s) &on:", m_weekly);
  weekly->addWidget(weeksLabel, 0, 2);
  // Shown Monday first; the mask has Sunday in bit 0.
  const char* const dayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                   "Thursday", "Friday", "Saturday"};
  for (int shown = 0; shown < 7; ++shown) {
    // Turns the shown position into the mask's bit number: position 0 gives 1 (Monday), position 5
    // gives 6 (Saturday) and position 6 wraps to 0 (Sunday).
    const int weekday = (shown + 1) % 7;
    m_weekdays[static_cast<size_t>(weekday)] = new QCheckBox(dayNames[weekday], m_weekly);
    // Bit n stands for weekday n, so a mask of 34 (2 + 32) checks Monday and Friday.
    m_weekdays[static_cast<size_t>(weekday)]->setChecked((item.m_weekdayMask >> weekday) & 1);
    // Four boxes fit in a row: Monday to Thursday go in grid row 1, Friday to Sunday in row 2.
    weekly->addWidget(m_weekdays[static_cast<size_t>(weekday)], 1 + shown / 4, shown % 4);
  }
  // Index 1 is Monday, the first box shown, so the label's shortcut key leads to the start of the
  // row.
  weeksLabel->setBuddy(m_weekdays[1]);
  frameLayout->addWidget(m_weekly);

  m_monthly = new QWidget(frame);
  auto* monthly = new QGridLayout(m_monthly);
  m_byDay = new QRadioButton("Da&y", m_monthly);
  m_day = Spin(1, 31, item.m_day, m_monthly);
  m_byOrdinal = new QRadioButton("Th&e", m_monthly);
  auto* choice = new QButtonGroup(m_monthly);
  choice->addButton(m_byDay, 0);
  choice->addButton(m_byOrdinal, 1);
  m_ordinal = new QComboBox(m_monthly);
  m_ordinal->addItems({"first", "second", "third", "fourth", "last"});
  m_ordinal->setCurrentIndex(std::clamp(item.m_ordinal, 0, 4));
  m_weekday = new QComboBox(m_monthly);
  m_weekday->addItems({"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"});
  // The record counts weekdays from 1 (Sunday) to 7 (Saturday), unlike the weekly mask, whose bits
  // start at 0. A stored 6 therefore selects index 5, Friday, and OnKillActive adds the 1 again.
  m_weekday->setCurrentIndex(std::clamp(item.m_weekday - 1, 0, 6));
  m_months = new QPushButton("Select &Months...", m_monthly);
  (item.m_byDay != 0 ? m_byDay : m_byOrdinal)->setChecked(true);
  monthly->addWidget(m_byDay, 0, 0);
  monthly->addWidget(m_day, 0, 1);
  monthly->addWidget(new QLabel("of the month(s)", m_monthly), 0, 2, 1, 2);
  monthly->addWidget(m_byOrdinal, 1, 0);
  monthly->addWidget(m_ordinal, 1, 1);
  monthly->addWidget(m_weekday, 1, 2);
  monthly->addWidget(new QLabel("of the month(s)", m_monthly), 1, 3);
  monthly->addWidget(m_months, 2, 0, 1, 2);
  frameLayout->addWidget(m_monthly);
  frameLayout->addStretch(1);
  layout->addWidget(frame, 1);
  // With "Once" the frame goes: its room stays empty below the start, which keeps its place
  // and height instead of swelling to the page's foot.
  layout->addStretch(0);

  // The controls got their values before any signal was connected, so the first visibility and
  // enabling have to be applied by hand.
  ApplyLayout();
  ApplyMonthChoice();
  connect(m_type, &QComboBox::currentIndexChanged, this, [this] { ApplyLayout(); });
  // One connection is enough: the two radio buttons exclude each other, so this one toggles
  // whichever of them is picked.
  connect(m_byDay, &QRadioButton::toggled, this, [this] { ApplyMonthChoice(); });
  connect(m_advanced, &QPushButton::clicked, this,
          [this] { RunModal(new CAdvancedScheduleDlg(m_item, this)); });
  connect(m_months, &QPushButton::clicked, this, [this] { RunModal(new CSelectMonthsDlg(m_item, this)); });
}

// Takes a dialog made with new and returns at once, since open() does not wait for the answer. The
// result is therefore handled in the dialog's own accept, and the dialog deletes itself when
// closed.
void CSchedulerItemScheduleDlg::RunModal(QDialog* dialog) {
  // Modal to the item's dialog, whose child it is: it goes with it at the latest.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

// Hiding a panel does not reset it, so switching from Weekly to Daily and back shows the same days
// again.
void CSchedulerItemScheduleDlg::ApplyLayout() {
  const int type = m_type->currentIndex();
  m_daily->setVisible(type == CSchedulerItem::kDaily);
  m_weekly->setVisible(type == CSchedulerItem::kWeekly);
  m_monthly->setVisible(type == CSchedulerItem::kMonthly);
  m_frame->setVisible(type != CSchedulerItem::kOnce);
}

// Exactly one of the two ways to name a day is open to input; the other one keeps its values while
// disabled.
void CSchedulerItemScheduleDlg::ApplyMonthChoice() {
  const bool byDay = m_byDay->isChecked();
  m_day->setEnabled(byDay);
  m_ordinal->setEnabled(!byDay);
  m_weekday->setEnabled(!byDay);
}

// Never refuses: the controls cannot hold a value outside their ranges. The fields of all schedule
// types are stored, also those of hidden panels, so the values of a type not in use survive too.
bool CSchedulerItemScheduleDlg::OnKillActive() {
  // The date of the one control with the time of day of the other, in local time.
  const QDateTime date = QDateTime::fromSecsSinceEpoch(m_startDate->GetValue());
  // Only the time of day is used from this value; its date is dropped. A date control on 3 May and
  // a time control at 14:30 give 3 May, 14:30.
  const QDateTime time = QDateTime::fromSecsSinceEpoch(m_startTime->GetValue());
  const QTime clock(time.time().hour(), time.time().minute(), time.time().second());
  m_item.m_start = QDateTime(date.date(), clock).toSecsSinceEpoch();
  m_item.m_scheduleType = m_type->currentIndex();
  m_item.m_everyNDays = m_everyNDays->value();
  m_item.m_everyNWeeks = m_everyNWeeks->value();
  int32_t mask = 0;
  // The reverse of the constructor's shift: Monday and Friday checked give 2 + 32 = 34. With no
  // day checked the mask is 0, which is stored as it is.
  for (int weekday = 0; weekday < 7; ++weekday) {
    if (m_weekdays[static_cast<size_t>(weekday)]->isChecked()) mask |= 1 << weekday;
  }
  m_item.m_weekdayMask = mask;
  m_item.m_day = m_day->value();
  m_item.m_byDay = m_byDay->isChecked() ? 1 : 0;
  m_item.m_ordinal = m_ordinal->currentIndex();
  m_item.m_weekday = m_weekday->currentIndex() + 1;
  return true;
}

// ---- the sheet ----------------------------------------------------------------------------

int CSchedulerItemDlg::RememberedPage() {
  // Reads the same store that the constructor gives to the base sheet and the destructor writes,
  // so all editors share one remembered page.
  return CTzScheduleItem::EditorPage().Get();
}

void CSchedulerItemDlg::SetRememberedPage(int index) {
  CTzScheduleItem::EditorPage().Set(index);
}

// The order counts: both pages are added before the remembered one is opened, and m_current is
// read from the tabs before currentChanged is connected. Otherwise opening the remembered page
// would count as a user's switch and run OnKillActive on a page the user never saw.
CSchedulerItemDlg::CSchedulerItemDlg(CSchedulerItem& item, QWidget* parent)
    : CPropertySheet(CTzScheduleItem::EditorPage(), parent) {
  setWindowTitle(kCaption);
  setWindowIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  // Both pages get the same record, so each must write only its own fields.
  m_task = new CSchedulerItemTaskDlg(item, Tabs());
  m_schedule = new CSchedulerItemScheduleDlg(item, Tabs());
  AddPage(m_task);
  AddPage(m_schedule);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  QPushButton* help = buttons->addButton("&Help", QDialogButtonBox::HelpRole);
  layout()->addWidget(buttons);
  OpenOnRememberedPage();
  m_current = Tabs()->currentIndex();
  connect(Tabs(), &QTabWidget::currentChanged, this, [this](int index) { OnTabChanging(index); });
  connect(buttons, &QDialogButtonBox::accepted, this, &CSchedulerItemDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CSchedulerItemDlg::reject);
  connect(help, &QPushButton::clicked, this,
          [] { CTzShellSeams::ShowHelp(orrery_resources::kHelpScheduler); });
}

CSchedulerItemDlg::~CSchedulerItemDlg() {
  // The page last taken, also when the sheet goes while a refusal's box is open.
  CTzScheduleItem::EditorPage().Set(m_current);
}

// Runs after the tab widget has already moved, while m_current still names the page that was left;
// that page is asked to give up its values. For example, going from page 0 to page 1 with an empty
// name shows the refusal, puts the tab back to 0 and leaves m_current at 0.
void CSchedulerItemDlg::OnTabChanging(int index) {
  if (m_switching || index == m_current) return;
  if (!Page(m_current)->OnKillActive()) {
    // The page keeps the user until its values are taken.
    m_switching = true;
    // Setting the tab back emits currentChanged again; with m_switching set, that nested call
    // returns at once and does not ask the page a second time.
    Tabs()->setCurrentIndex(m_current);
    m_switching = false;
    return;
  }
  m_current = index;
}

// Asking the current page is enough, because a page left earlier was taken by OnTabChanging. A
// page that was never shown is not asked, and its fields in the record stay unchanged.
void CSchedulerItemDlg::accept() {
  if (!Page(m_current)->OnKillActive()) return;
  QDialog::accept();
}

// ---- Advanced -----------------------------------------------------------------------------

CAdvancedScheduleDlg::CAdvancedScheduleDlg(CSchedulerItem& item, QWidget* parent)
    : QDialog(parent), m_item(item) {
  // Opened over the Schedule page and filled from the record, not from that page's controls, so a
  // start or type changed there but not yet taken plays no part here.
  setWindowTitle("Advanced Schedule Options");
  auto* grid = new QGridLayout(this);
  m_hasEndDate = new QCheckBox("&End Date:", this);
  m_hasEndDate->setChecked(item.m_hasEndDate != 0);
  m_endDate = new CDateTimeEdit(CDateTimeEdit::Form::kPicker, this);
  m_endDate->SetValue(item.m_endDate);
  m_repeat = new QCheckBox("&Repeat", this);
  m_repeat->setChecked(item.m_repeat != 0);
  auto* everyLabel = new QLabel("E&very:", this);
  // Whole hours are shown in hours, everything else in minutes: 7200 seconds open as 2 hours, 5400
  // as 90 minutes. An interval of 0 also counts as whole hours, and the spin box raises it to 1.
  // Seconds beyond a full minute are dropped by the division.
  const bool inHours = item.m_interval % 3600 == 0;
  m_every =
      Spin(1, kSpinMax, static_cast<int>(inHours ? item.m_interval / 3600 : item.m_interval / 60), this);
  everyLabel->setBuddy(m_every);
  m_unit = new QComboBox(this);
  m_unit->addItems({"minutes", "hours"});
  m_unit->setCurrentIndex(inHours ? 1 : 0);
  auto* untilLabel = new QLabel("Until:", this);
  m_untilTimeRadio = new QRadioButton("&Time:", this);
  m_untilTime = new CTimeEdit(CTimeEdit::Form::kPicker, this);
  m_untilTime->SetValue(item.m_untilTime);
  m_durationRadio = new QRadioButton("&Duration:", this);
  auto* until = new QButtonGroup(this);
  until->addButton(m_untilTimeRadio);
  until->addButton(m_durationRadio);
  (item.m_untilMode == 1 ? m_untilTimeRadio : m_durationRadio)->setChecked(true);
  // The duration is split over two boxes: 5400 seconds give 1 hour here and (5400 % 3600) / 60 =
  // 30 minutes below.
  m_hours = Spin(0, kSpinMax, static_cast<int>(item.m_duration / 3600), this);
  auto* hoursLabel = new QLabel("&hour(s)", this);
  hoursLabel->setBuddy(m_hours);
  m_minutes = Spin(0, 59, static_cast<int>((item.m_duration % 3600) / 60), this);
  auto* minutesLabel = new QLabel("&minute(s)", this);
  minutesLabel->setBuddy(m_minutes);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  QPushButton* help = buttons->addButton("&Help", QDialogButtonBox::HelpRole);

  grid->addWidget(m_hasEndDate, 0, 0);
  grid->addWidget(m_endDate, 0, 1, 1, 3);
  grid->addWidget(m_repeat, 1, 0);
  grid->addWidget(everyLabel, 2, 0);
  grid->addWidget(m_every, 2, 1);
  grid->addWidget(m_unit, 2, 2);
  grid->addWidget(untilLabel, 3, 0);
  grid->addWidget(m_untilTimeRadio, 4, 0);
  grid->addWidget(m_untilTime, 4, 1, 1, 2);
  grid->addWidget(m_durationRadio, 5, 0);
  grid->addWidget(m_hours, 5, 1);
  grid->addWidget(hoursLabel, 5, 2);
  grid->addWidget(m_minutes, 5, 3);
  grid->addWidget(minutesLabel, 5, 4);
  grid->addWidget(buttons, 6, 0, 1, 5);
  // ApplyEnabling picks these by index: the first two follow the repeat box, the last two also
  // need the duration choice. Keep the order, and fill the array before the first call, since its
  // entries start out null.
  m_repeatOnly = {everyLabel, untilLabel, hoursLabel, minutesLabel};

  ApplyEnabling();
  for (QAbstractButton* button :
       {static_cast<QAbstractButton*>(m_hasEndDate), static_cast<QAbstractButton*>(m_repeat),
        static_cast<QAbstractButton*>(m_untilTimeRadio), static_cast<QAbstractButton*>(m_durationRadio)}) {
    // Each of the four buttons triggers the full recalculation, so no handler has to know which
    // controls depend on which button.
    connect(button, &QAbstractButton::toggled, this, [this] { ApplyEnabling(); });
  }
  connect(buttons, &QDialogButtonBox::accepted, this, &CAdvancedScheduleDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CAdvancedScheduleDlg::reject);
  connect(help, &QPushButton::clicked, this, [] { CTzShellSeams::ShowHelp(146); });
}

// The end date depends on its own box alone. Everything else needs the repeat box, and the time
// and duration fields need their radio button as well; with repeat off, both stay disabled
// whichever is chosen.
void CAdvancedScheduleDlg::ApplyEnabling() {
  const bool repeat = m_repeat->isChecked();
  m_endDate->setEnabled(m_hasEndDate->isChecked());
  for (QWidget* control : {static_cast<QWidget*>(m_every), static_cast<QWidget*>(m_unit),
                           static_cast<QWidget*>(m_untilTimeRadio), static_cast<QWidget*>(m_durationRadio),
                           m_repeatOnly[0], m_repeatOnly[1]}) {
    control->setEnabled(repeat);
  }
  m_untilTime->setEnabled(repeat && m_untilTimeRadio->isChecked());
  const bool duration = repeat && m_durationRadio->isChecked();
  for (QWidget* control :
       {static_cast<QWidget*>(m_hours), static_cast<QWidget*>(m_minutes), m_repeatOnly[2], m_repeatOnly[3]}) {
    control->setEnabled(duration);
  }
}

// Writes straight into the shared record, with no checks. Values of disabled controls are stored
// too, next to the flags that switch them, so turning repeat off keeps its interval and duration
// for the next time.
void CAdvancedScheduleDlg::accept() {
  m_item.m_hasEndDate = m_hasEndDate->isChecked() ? 1 : 0;
  m_item.m_repeat = m_repeat->isChecked() ? 1 : 0;
  // 1 hour and 30 minutes become 1800 + 3600 = 5400 seconds.
  m_item.m_duration = int64_t{m_minutes->value()} * 60 + int64_t{m_hours->value()} * 3600;
  // The unit is not stored, only the seconds: 120 minutes are saved as 7200 and open next time as
  // 2 hours.
  m_item.m_interval = int64_t{m_every->value()} * (m_unit->currentIndex() == 1 ? 3600 : 60);
  m_item.m_untilMode = m_untilTimeRadio->isChecked() ? 1 : 0;
  m_item.m_endDate = m_endDate->GetValue();
  m_item.m_untilTime = m_untilTime->GetValue();
  QDialog::accept();
}

// ---- Months -------------------------------------------------------------------------------

CSelectMonthsDlg::CSelectMonthsDlg(CSchedulerItem& item, QWidget* parent) : QDialog(parent), m_item(item) {
  setWindowTitle("Select Months");
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("Please select the months you would like the task to run.", this), 0, 0, 1, 3);
  const char* const names[12] = {"&January", "&February", "&March",     "&April",   "Ma&y",      "J&une",
                                 "Ju&ly",    "Au&gust",   "&September", "&October", "&November", "&December"};
  for (int month = 0; month < 12; ++month) {
    m_months[static_cast<size_t>(month)] = new QCheckBox(names[month], this);
    // Bit 0 is January and bit 11 December, so a mask of 2049 (1 + 2048) checks those two.
    m_months[static_cast<size_t>(month)]->setChecked((item.m_monthMask >> month) & 1);
    // Fills downwards, four months to a column: June, number 5, lands in row 2 of column 1. Row 0
    // holds the prompt.
    grid->addWidget(m_months[static_cast<size_t>(month)], 1 + month % 4, month / 4);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  grid->addWidget(buttons, 5, 0, 1, 3);
  connect(buttons, &QDialogButtonBox::accepted, this, &CSelectMonthsDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CSelectMonthsDlg::reject);
}

// Collects the months in a local mask first. If it is empty, the dialog stays open and the record
// keeps its former months.
void CSelectMonthsDlg::accept() {
  int32_t mask = 0;
  for (int month = 0; month < 12; ++month) {
    if (m_months[static_cast<size_t>(month)]->isChecked()) mask |= 1 << month;
  }
  if (mask == 0) {
    Exclaim(kNoMonth);
    return;
  }
  m_item.m_monthMask = mask;
  QDialog::accept();
}
