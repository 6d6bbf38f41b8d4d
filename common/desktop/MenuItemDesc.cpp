/*
 * Holds a menu item's text either directly or as a string id, which GetText looks up at each call
 * while the item's own text is empty.
 */
#include "common/desktop/MenuItemDesc.h"

#include <utility>

#include "platform/core/StringTable.h"

CMenuItemDesc::CMenuItemDesc(int32_t commandId, uint32_t stringId, uint32_t flags)
    : m_commandId(commandId), m_stringId(stringId), m_flags(flags) {}

CMenuItemDesc::CMenuItemDesc(int32_t commandId, std::string text, uint32_t flags)
    : m_commandId(commandId), m_flags(flags), m_text(std::move(text)) {}

std::string CMenuItemDesc::GetText() const {
  if (!m_text.empty()) return m_text;
  return tz::LoadString(m_stringId);
}
