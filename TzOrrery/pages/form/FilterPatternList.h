#pragma once

#include "TzOrrery/pages/form/FormPagesScope.h"

#include <QWidget>

#include <cstdint>

#include "TzOrrery/session/TzView.h"

class CTzMachineItem;
class QListWidget;
class QLineEdit;
class QPushButton;

// The list of URL patterns beside the cache and prefetch settings: one row per CFilter of
// the node, added and removed through the node and changed only by the engine's notices.
class CFilterPatternList : public QWidget {
 public:
  struct Hints {
    int32_t added, changed, deleted;
  };

  CFilterPatternList(CTzMachineItem* node, Hints hints, const char* addText, QWidget* parent = nullptr);

  // One row per record of the node.
  void Fill();
  // True when the hint was one of the list's.
  bool OnHint(int32_t hint, const TzHintObject& object);
  // The page's enabling rule, after which the buttons follow their own.
  void SetListEnabled(bool enabled);

  QListWidget* List() const { return m_list; }
  QLineEdit* PatternEdit() const { return m_edit; }
  QPushButton* AddButton() const { return m_add; }
  QPushButton* RemoveButton() const { return m_remove; }
  // The record id of a row.
  uint32_t IdOf(int row) const;

  void OnAdd();
  void OnRemove();

 private:
  void AddRow(const CTzObject& record);
  int FindRow(uint32_t id) const;
  void UpdateButtons();

  CTzMachineItem* const m_node;
  const Hints m_hints;
  bool m_enabled = true;
  QListWidget* m_list = nullptr;
  QLineEdit* m_edit = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_remove = nullptr;
};
