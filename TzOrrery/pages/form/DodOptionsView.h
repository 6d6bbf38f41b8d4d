#pragma once

#include "TzOrrery/pages/form/FormPagesScope.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "TzOrrery/pages/form/TzFormView.h"
#include "common/records/ConfigCodes.h"
#include "common/records/DodEntry.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// The dial-on-demand page: the dialing values and the phone-book entry that the engine
// dials with its credentials. The password field starts empty (the engine never sends a
// stored password, and an empty one leaves it as it is).
class CDodOptionsView : public CTzFormView {
 public:
  static constexpr int32_t kGetValue = config_code::kReadDialValue;
  static constexpr int32_t kSetValue = config_code::kWriteDialValue;
  static constexpr int32_t kListPhoneBook = config_code::kListPhoneBook;
  static constexpr int32_t kStoreDialEntry = config_code::kSetDialEntry;
  static constexpr int kValueCount = 4;

  enum Value : int { kAutoDial, kDialTries, kIdleDisconnect, kDialSchedulerOnly };
  enum Field : int { kUserName, kPassword, kDomain, kCallbackNumber, kFieldCount };

  CDodOptionsView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);
  ~CDodOptionsView() override;

  void OnInitialUpdate() override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;

  QCheckBox* AutoDialBox() const { return m_autoDial; }
  QLineEdit* TriesEdit() const { return m_tries; }
  QLineEdit* IdleEdit() const { return m_idle; }
  QLineEdit* FieldEdit(int field) const { return m_fields.at(field); }
  QComboBox* EntryBox() const { return m_entries; }
  QPushButton* ApplyButton() const { return m_apply; }

  // A selection the user made in the entry box (tests call it as the box would).
  void OnEntrySelected(int index);
  // Sends the four values and the dial entry when they can be sent.
  void Save();

 protected:
  bool CanReadFields() override;

 private:
  void AddEntry(const CDodEntry& entry);
  void ShowEntry(const CDodEntry& entry);
  void EnableControls();
  // `tell`: show the range message for a field that cannot be read.
  void SaveFields(bool tell);

  std::array<int32_t, kValueCount> m_numbers{0, 3, 300, 0};
  std::vector<CDodEntry> m_entryData;  // one per item of the entry box
  int m_lastIndex = -1;
  std::weak_ptr<void> m_session;
  QCheckBox* m_autoDial = nullptr;
  QCheckBox* m_schedulerOnly = nullptr;
  QLineEdit* m_tries = nullptr;
  QLineEdit* m_idle = nullptr;
  QComboBox* m_entries = nullptr;
  std::array<QLineEdit*, kFieldCount> m_fields{};
  QPushButton* m_apply = nullptr;
};
