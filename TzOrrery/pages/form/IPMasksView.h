/*
 * Declares the page that lists, adds and removes the address ranges allowed to use the engine,
 * along with the texts of its message boxes. Input goes from the two edits through OnAdd to the
 * node, and the list follows when OnUpdate receives the resulting notice.
 */
#pragma once

#include "TzOrrery/pages/form/FormPagesScope.h"

#include <cstdint>

#include "TzOrrery/pages/form/TzFormView.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;

// The address ranges that may use the engine: rows from the engine's notices only.
class CIPMasksView : public CTzFormView {
 public:
  static constexpr char kInvalidRange[] =
      "Invalid IP address range.  Please use the format\n255.255.255.255.\n\nFor example, 192.168.0.1 or "
      "192.168.0.255.";
  // Both ends are addresses, but the lower one lies above the upper one.
  static constexpr char kReversedRange[] =
      "Invalid IP address range.  The lower address must not\nbe above the upper address.";
  static constexpr char kPrivateRangesEntered[] =
      "The predefined private IP ranges have automatically\nbeen entered into the IP ranges.  If your local "
      "network\ndoes not use these IP ranges, you will need to add\nyour own IP ranges.";

  CIPMasksView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);

  void OnInitialUpdate() override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;

  QTreeWidget* List() const { return m_list; }
  QLineEdit* LowerEdit() const { return m_lower; }
  QLineEdit* UpperEdit() const { return m_upper; }
  QPushButton* AddButton() const { return m_add; }
  QPushButton* RemoveButton() const { return m_remove; }
  // The object id stored with a row, or 0 when there is no such row.
  uint32_t IdOf(int row) const;

  void OnAdd();
  void OnRemove();

 private:
  void AddRow(const CTzObject& record);
  // The row whose stored id matches, or -1 when none does.
  int FindRow(uint32_t id) const;
  void UpdateButtons();

  // Taken from the application when the page is built, and cleared once the message about the
  // private ranges has been shown.
  bool m_announcePrivateRanges = false;
  QTreeWidget* m_list = nullptr;
  QLineEdit* m_lower = nullptr;
  QLineEdit* m_upper = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_remove = nullptr;
};
