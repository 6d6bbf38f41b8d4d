#pragma once

#include "common/desktop/DesktopScope.h"

#include <cstdint>
#include <string>

// One popup-menu item before it becomes a real menu item.
class CMenuItemDesc {
 public:
  // Marks the menu's default item (drawn bold) in the programs that build menus from a list.
  static constexpr uint32_t kDefaultItemFlag = 0x1000;
  // The command id of a separator.
  static constexpr int32_t kSeparator = -1;

  CMenuItemDesc() = default;
  CMenuItemDesc(int32_t commandId, uint32_t stringId, uint32_t flags);
  // An item that carries its own text (string id 0); the link monitor builds these.
  CMenuItemDesc(int32_t commandId, std::string text, uint32_t flags);
  CMenuItemDesc(const CMenuItemDesc&) = default;
  CMenuItemDesc& operator=(const CMenuItemDesc&) = default;
  virtual ~CMenuItemDesc() = default;

  int32_t GetCommandId() const { return m_commandId; }
  uint32_t GetStringId() const { return m_stringId; }
  uint32_t GetFlags() const { return m_flags; }
  // The item's own text, or the string table's text for its string id when it has none.
  std::string GetText() const;

  void SetCommandId(int32_t commandId) { m_commandId = commandId; }
  void SetFlags(uint32_t flags) { m_flags = flags; }
  void SetText(std::string text) { m_text = std::move(text); }

 private:
  int32_t m_commandId = 0;
  uint32_t m_stringId = 0;
  uint32_t m_flags = 0;
  std::string m_text;
};
