#pragma once

#include "TzOrrery/dialogs/DialogsScope.h"

#include <QDialog>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>

#include "common/pages/PropertyPage.h"
#include "common/pages/PropertySheet.h"

class CDateTimeEdit;
class CSchedulerItem;
class CTimeEdit;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// The pages of the scheduled-item editor write into the record only when they are left (or
// OK is pressed on them, OnKillActive), and keep the user on them while their values are
// refused.

// The Task page: name, address, description, the two switches, the depth and the status.
class CSchedulerItemTaskDlg : public CPropertyPage {
 public:
  static constexpr int kDialogId = 142;
  static constexpr char kNoName[] = "Please enter a task name.";
  static constexpr char kNoAddress[] = "Please enter an address.";
  static constexpr char kNoProtocol[] =
      "Please enter the protocol identifier on your URL.\n"
      "The URL must contain either \"http://\" or \"https://\".\n\n"
      "Example: \"http://www.brambleworks.example/\"";
  static constexpr char kNeverRun[] = "This item has never been run.";
  static constexpr char kNoStatus[] = "No status is available.";

  explicit CSchedulerItemTaskDlg(CSchedulerItem& item, QWidget* parent = nullptr);
  bool OnKillActive() override;
  // The status line of a record: never run, no status, or its result time and text.
  static std::string StatusText(const CSchedulerItem& item);
  // A time as the schedule shows it: the local date in the short date format, a blank, and
  // the local time of day without seconds.
  static std::string FormatTime(int64_t seconds);

  QLineEdit* NameEdit() const { return m_name; }
  QLineEdit* AddressEdit() const { return m_address; }
  QLineEdit* DescriptionEdit() const { return m_description; }
  QSpinBox* DepthSpin() const { return m_depth; }
  QPushButton* ImportButton() const { return m_import; }
  QLabel* StatusLabel() const { return m_status; }

 private:
  void OnImport();

  CSchedulerItem& m_item;
  QLineEdit* m_name = nullptr;
  QLineEdit* m_address = nullptr;
  QLineEdit* m_description = nullptr;
  QCheckBox* m_enabled = nullptr;
  QCheckBox* m_deleteWhenDone = nullptr;
  QSpinBox* m_depth = nullptr;
  QPushButton* m_import = nullptr;
  QLabel* m_status = nullptr;
};

// The Schedule page: the schedule type, the start, and each type's own fields.
class CSchedulerItemScheduleDlg : public CPropertyPage {
 public:
  static constexpr int kDialogId = 143;
  explicit CSchedulerItemScheduleDlg(CSchedulerItem& item, QWidget* parent = nullptr);
  bool OnKillActive() override;

  QComboBox* TypeCombo() const { return m_type; }
  CDateTimeEdit* StartDate() const { return m_startDate; }
  CTimeEdit* StartTime() const { return m_startTime; }
  // Sunday 0 to Saturday 6.
  QCheckBox* WeekdayBox(int weekday) const { return m_weekdays.at(static_cast<size_t>(weekday)); }
  QPushButton* AdvancedButton() const { return m_advanced; }
  QPushButton* MonthsButton() const { return m_months; }
  QWidget* DailyGroup() const { return m_daily; }
  QWidget* WeeklyGroup() const { return m_weekly; }
  QWidget* MonthlyGroup() const { return m_monthly; }
  QWidget* ScheduleFrame() const { return m_frame; }

 private:
  void ApplyLayout();
  void ApplyMonthChoice();
  void RunModal(QDialog* dialog);

  CSchedulerItem& m_item;
  QComboBox* m_type = nullptr;
  CDateTimeEdit* m_startDate = nullptr;
  CTimeEdit* m_startTime = nullptr;
  QSpinBox* m_everyNDays = nullptr;
  QSpinBox* m_everyNWeeks = nullptr;
  std::array<QCheckBox*, 7> m_weekdays{};
  QRadioButton* m_byDay = nullptr;
  QRadioButton* m_byOrdinal = nullptr;
  QSpinBox* m_day = nullptr;
  QComboBox* m_ordinal = nullptr;
  QComboBox* m_weekday = nullptr;
  QPushButton* m_advanced = nullptr;
  QPushButton* m_months = nullptr;
  QWidget* m_daily = nullptr;
  QWidget* m_weekly = nullptr;
  QWidget* m_monthly = nullptr;
  QWidget* m_frame = nullptr;
};

// The editor of one scheduled item, over a record that the caller owns: a Task page and a
// Schedule page; OK leaves every shown page's values in the record. The caller sends it.
class CSchedulerItemDlg : public CPropertySheet {
 public:
  static constexpr char kCaption[] = "Scheduled Item Settings";

  CSchedulerItemDlg(CSchedulerItem& item, QWidget* parent = nullptr);
  ~CSchedulerItemDlg() override;

  // The page that was active when an editor last closed, for the program's run.
  static int RememberedPage();
  static void SetRememberedPage(int index);

  CSchedulerItemTaskDlg* TaskPage() const { return m_task; }
  CSchedulerItemScheduleDlg* SchedulePage() const { return m_schedule; }

  void accept() override;

 private:
  void OnTabChanging(int index);

  CSchedulerItemTaskDlg* m_task = nullptr;
  CSchedulerItemScheduleDlg* m_schedule = nullptr;
  int m_current = 0;
  bool m_switching = false;
};

// Repeat and end options of a schedule.
class CAdvancedScheduleDlg : public QDialog {
 public:
  explicit CAdvancedScheduleDlg(CSchedulerItem& item, QWidget* parent = nullptr);

  QCheckBox* RepeatBox() const { return m_repeat; }
  QSpinBox* EverySpin() const { return m_every; }
  // 0 minutes, 1 hours.
  QComboBox* UnitCombo() const { return m_unit; }
  CTimeEdit* UntilTime() const { return m_untilTime; }
  QSpinBox* HoursSpin() const { return m_hours; }

  void accept() override;

 private:
  void ApplyEnabling();

  CSchedulerItem& m_item;
  QCheckBox* m_hasEndDate = nullptr;
  CDateTimeEdit* m_endDate = nullptr;
  QCheckBox* m_repeat = nullptr;
  QSpinBox* m_every = nullptr;
  QComboBox* m_unit = nullptr;
  QRadioButton* m_untilTimeRadio = nullptr;
  QRadioButton* m_durationRadio = nullptr;
  CTimeEdit* m_untilTime = nullptr;
  QSpinBox* m_hours = nullptr;
  QSpinBox* m_minutes = nullptr;
  std::array<QWidget*, 4> m_repeatOnly{};
};

// The months of a monthly schedule; at least one must stay chosen.
class CSelectMonthsDlg : public QDialog {
 public:
  static constexpr char kNoMonth[] = "Please select at least one month.";

  explicit CSelectMonthsDlg(CSchedulerItem& item, QWidget* parent = nullptr);
  // January 0 to December 11.
  QCheckBox* MonthBox(int month) const { return m_months.at(static_cast<size_t>(month)); }

  void accept() override;

 private:
  CSchedulerItem& m_item;
  std::array<QCheckBox*, 12> m_months{};
};
