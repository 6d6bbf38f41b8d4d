#pragma once

#include "TzOrrery/pages/form/FormPagesScope.h"

#include <array>
#include <cstdint>
#include <string>

#include "TzOrrery/pages/form/TzFormView.h"
#include "common/records/ConfigCodes.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

// The administration node's page: the engine's general settings. It sends all of its values
// at once, and only once every value has come from the engine.
class CConfigOptionsView : public CTzFormView {
 public:
  static constexpr int32_t kGetValue = config_code::kReadSetupValue;
  static constexpr int32_t kSetValue = config_code::kWriteSetupValue;
  static constexpr int kValueCount = 15;
  static constexpr char kInvalidAddress[] = "Invalid IP address specified.";

  enum Value : int {
    kLine1,
    kLine2,
    kLine3,
    kPort,
    kAllowRemoteConfig,
    kTrayFiltering,
    kTraySievemark,
    kDisplaySplash,
    kWarnOnExit,
    kRefreshDnsCache,
    kAcceptIp,
    kAskPassword,
    kForceIeProxy,
    kTrayPrefetching,
    kShowTrayIcon,
  };

  CConfigOptionsView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);

  void OnInitialUpdate() override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;

  // The control of a value (an edit or a box).
  QLineEdit* Edit(int value) const;
  QCheckBox* Box(int value) const;
  QPushButton* ApplyButton() const { return m_apply; }

  // What the edits do when they lose the focus (tests call them as the focus change would).
  void OnEditLeft();
  void OnAcceptIpLeft();
  // Sends every value when they have all come and the fields can be read.
  void SaveAll();

 protected:
  bool CanReadFields() override { return ReadFields(true); }

 private:
  bool IsText(int value) const;
  void ShowValue(int value);
  // Reads the fields into the values; false (told) when a field cannot be read.
  bool ReadFields(bool tell);
  // Takes a changed address, or refuses it; false when refused.
  bool TakeAcceptIp();
  void OnMayClose();

  std::array<std::string, kValueCount> m_texts{};
  std::array<int32_t, kValueCount> m_numbers{};
  std::array<QWidget*, kValueCount> m_controls{};
  QPushButton* m_apply = nullptr;
};
