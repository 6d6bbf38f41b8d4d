#pragma once

#include "TzOrrery/pages/form/FormPagesScope.h"

#include <array>
#include <cstdint>

#include "TzOrrery/pages/form/TzFormView.h"
#include "common/records/ConfigCodes.h"

class CFilterPatternList;
class QCheckBox;
class QLineEdit;
class QPushButton;

// The fetch node's page: the prefetch settings, each sent on its own as the user changes it,
// and the patterns that are never prefetched.
class CPrefetchOptionsView : public CTzFormView {
 public:
  static constexpr int32_t kGetValue = config_code::kReadPrefetchValue;
  static constexpr int32_t kSetValue = config_code::kWritePrefetchValue;
  static constexpr int kValueCount = 7;

  enum Value : int {
    kLoadTextOnly,
    kPrecacheDepth,
    kFilterIgnoreCase,
    kMaxThreads,
    kMaxSocketsPerThread,
    kOkayToPrefetchAfter,
    kPrefetchEnabled,
  };

  CPrefetchOptionsView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);

  void OnInitialUpdate() override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;

  QCheckBox* Box(int value) const;
  QLineEdit* Edit(int value) const;
  QPushButton* ApplyButton() const { return m_apply; }
  CFilterPatternList* Patterns() const { return m_patterns; }

  // What a control does when the user changes it (tests call it as the focus change would).
  void OnChanged(int value);

 protected:
  bool CanReadFields() override {
    std::array<int32_t, kValueCount> numbers{};
    return ReadFields(true, &numbers);
  }

 private:
  bool IsBox(int value) const;
  void ShowValue(int value);
  void EnableControls();
  // Every edit read into `numbers`; false (told when `tell`) when one cannot be.
  bool ReadFields(bool tell, std::array<int32_t, kValueCount>* numbers);

  std::array<int32_t, kValueCount> m_numbers{0, 2, 1, 4, 1, 5000, 1};
  std::array<QWidget*, kValueCount> m_controls{};
  QPushButton* m_apply = nullptr;
  CFilterPatternList* m_patterns = nullptr;
};
