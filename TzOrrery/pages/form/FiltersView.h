#pragma once

#include "TzOrrery/pages/form/FormPagesScope.h"

#include <array>

#include "TzOrrery/pages/form/TzFormView.h"
#include "common/records/ConfigCodes.h"
#include "engine/proxy/records/FilterSite.h"

class QCheckBox;
class QGroupBox;
class QLabel;

// The filter group's page: the engine's filtering switch and the options that apply to all
// sites. A box click sends the whole set at once as the default filter site.
class CFiltersView : public CTzFormView {
 public:
  static constexpr int32_t kRequestGlobal = config_code::kGetGlobalFilterSite;
  static constexpr int32_t kSetGlobal = config_code::kSetGlobalFilterSite;

  CFiltersView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);

  void OnInitialUpdate() override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;

  QCheckBox* EnableBox() const { return m_enable; }
  QCheckBox* OptionBox(int option) const { return m_boxes.at(option); }
  const std::array<int32_t, kFilterSiteOptionCount>& GetValues() const { return m_values; }
  int32_t GetEnableFiltering() const { return m_enableFiltering; }

 private:
  void ShowValues();
  void EnableControls();
  void OnOptionClicked();
  void OnEnableClicked();

  std::array<int32_t, kFilterSiteOptionCount> m_values{};
  int32_t m_enableFiltering = 0;
  QCheckBox* m_enable = nullptr;
  QLabel* m_text = nullptr;
  std::array<QCheckBox*, kFilterSiteOptionCount> m_boxes{};
  std::array<QGroupBox*, 3> m_groups{};
};
