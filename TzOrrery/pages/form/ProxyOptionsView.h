#pragma once

#include "TzOrrery/pages/form/FormPagesScope.h"

#include <array>
#include <cstdint>
#include <string>

#include "TzOrrery/pages/form/TzFormView.h"
#include "common/records/ConfigCodes.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The upstream-proxy page: each value goes to the engine on its own, when it changed.
class CProxyOptionsView : public CTzFormView {
 public:
  static constexpr int32_t kGetValue = config_code::kReadProxyValue;
  static constexpr int32_t kSetValue = config_code::kWriteProxyValue;
  static constexpr int kValueCount = 6;

  enum Value : int {
    kEnableProxy,
    kUseSameProxy,
    kProxyName,
    kProxyPort,
    kSecureProxyName,
    kSecureProxyPort
  };

  CProxyOptionsView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);

  void OnInitialUpdate() override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;

  QCheckBox* Box(int value) const;
  QLineEdit* Edit(int value) const;
  QPushButton* ApplyButton() const { return m_apply; }
  QLabel* HttpLabel() const { return m_httpLabel; }
  QLabel* SecureLabel() const { return m_secureLabel; }

  // An edit lost the focus (tests call it as the focus change would).
  void OnEditLeft(int value);

 protected:
  bool CanReadFields() override { return FieldsReadable(true); }

 private:
  bool IsText(int value) const { return value == kProxyName || value == kSecureProxyName; }
  bool IsBox(int value) const { return value == kEnableProxy || value == kUseSameProxy; }
  void ShowValue(int value);
  void OnBoxClicked(int value);
  void EnableControls();
  void Send(int value);
  // The two ports; false (told when `tell`) when one cannot be read.
  bool FieldsReadable(bool tell);

  std::array<std::string, kValueCount> m_texts{};
  std::array<int32_t, kValueCount> m_numbers{};
  std::array<QWidget*, kValueCount> m_controls{};
  QLabel* m_httpLabel = nullptr;
  QLabel* m_secureLabel = nullptr;
  QLabel* m_serverCaption = nullptr;
  QLabel* m_portCaption = nullptr;
  QPushButton* m_apply = nullptr;
};
