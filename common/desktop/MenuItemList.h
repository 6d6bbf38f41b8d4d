#pragma once

#include "common/desktop/DesktopScope.h"

#include <cstddef>
#include <memory>
#include <vector>

#include "common/desktop/MenuItemDesc.h"

// The items of one popup menu in insertion order. The list owns copies of the items it is
// given; entries keep their addresses while they are in the list.
class CMenuItemList {
 public:
  CMenuItemList() = default;
  CMenuItemList(CMenuItemList&&) noexcept = default;
  CMenuItemList& operator=(CMenuItemList&&) noexcept = default;
  ~CMenuItemList() = default;

  // Appends a copy of `item` (all its fields) and returns the new entry's position.
  size_t AddItem(const CMenuItemDesc& item);
  size_t GetCount() const { return m_items.size(); }
  bool IsEmpty() const { return m_items.empty(); }
  CMenuItemDesc& GetAt(size_t position) { return *m_items.at(position); }
  const CMenuItemDesc& GetAt(size_t position) const { return *m_items.at(position); }
  // Deletes the entry at `position`; positions after it move down by one. Kept though the
  // programs only build and clear their lists today, for a menu that drops single items.
  void RemoveAt(size_t position);
  // Deletes the first entry; nothing when the list is empty. Kept as RemoveAt.
  void RemoveHead();
  void RemoveAll();

 private:
  std::vector<std::unique_ptr<CMenuItemDesc>> m_items;
};
