/*
 * Each entry is a separate heap object behind a pointer, so growing or erasing the vector moves
 * only pointers and a reference from GetAt outlives changes to other entries.
 */
#include "common/desktop/MenuItemList.h"

#include <stdexcept>

size_t CMenuItemList::AddItem(const CMenuItemDesc& item) {
  m_items.push_back(std::make_unique<CMenuItemDesc>(item));
  return m_items.size() - 1;
}

void CMenuItemList::RemoveAt(size_t position) {
  if (position >= m_items.size()) throw std::out_of_range("menu item position");
  m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(position));
}

void CMenuItemList::RemoveHead() {
  if (!m_items.empty()) m_items.erase(m_items.begin());
}

void CMenuItemList::RemoveAll() {
  m_items.clear();
}
