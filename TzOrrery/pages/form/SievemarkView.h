#pragma once

#include "TzOrrery/pages/form/FormPagesScope.h"

#include <array>
#include <cstdint>
#include <string>

#include "TzOrrery/pages/form/TzFormView.h"
#include "common/records/ConfigCodes.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

// The category filtering page: the state of the engine's category lists, the banned
// categories, the address-list check and the switch that turns the filtering on.
class CSievemarkView : public CTzFormView {
 public:
  static constexpr int32_t kGetValue = config_code::kReadSievemarkValue;
  static constexpr int32_t kSetValue = config_code::kWriteSievemarkValue;
  static constexpr int kValueCount = 8;
  static constexpr int kCategoryCount = 30;
  static constexpr char kDefaultDownloadPage[] = "http://sievemark.brambleworks.example/download/";

  enum Value : int {
    kBannedCategories,
    kCheckIp,
    kRunning,
    kIpRunning,
    kEnableSievemark,
    kVqPro,
    kVqFileTime,
    kVqIpFileTime
  };

  CSievemarkView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);

  void OnInitialUpdate() override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;

  // The box of a category, by its (lower) bit; null for the second bit of a pair.
  QCheckBox* CategoryBox(int bit) const;
  // All the boxes, in bit order.
  int CategoryBoxCount() const;
  QCheckBox* CategoryBoxAt(int index) const;
  QCheckBox* CheckIpBox() const { return m_checkIp; }
  QCheckBox* EnableBox() const { return m_enable; }
  QPushButton* ScheduleButton() const { return m_schedule; }
  QPushButton* DownloadButton() const { return m_download; }
  std::string StatusLine(int line) const;
  // The bits that the boxes make.
  uint32_t BannedFromBoxes() const;

 private:
  void ShowBanned();
  void ShowStatus();
  void EnableControls();
  void Send(int value);
  std::string FormatDate(int32_t seconds) const;

  std::array<int32_t, kValueCount> m_numbers{};
  bool m_listInstalled = true;
  bool m_listRunning = false;
  bool m_ipListInstalled = true;
  bool m_ipListRunning = false;
  std::array<QCheckBox*, kCategoryCount> m_boxes{};
  QCheckBox* m_checkIp = nullptr;
  QCheckBox* m_enable = nullptr;
  QGroupBox* m_group = nullptr;
  std::array<QLabel*, 2> m_status{};
  QPushButton* m_schedule = nullptr;
  QPushButton* m_download = nullptr;
};
