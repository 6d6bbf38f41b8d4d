#pragma once

#include "LNM/shared/LnmSharedScope.h"

#include <string>

// One network adapter that connection sharing may use. On this system the kernel's
// interfaces are the adapters: the interface name is both the description and the key
// name. Point-to-point interfaces (dial-up links, tunnels) carry the plug-and-play flag,
// which keeps them off the home-network list.
class CNetAdapterEntry {
 public:
  CNetAdapterEntry() = default;
  CNetAdapterEntry(std::string description, std::string keyName, bool plugAndPlay)
      : m_description(std::move(description)), m_keyName(std::move(keyName)), m_plugAndPlay(plugAndPlay) {}

  const std::string& GetDescription() const { return m_description; }
  const std::string& GetKeyName() const { return m_keyName; }
  bool IsPlugAndPlay() const { return m_plugAndPlay; }

 private:
  std::string m_description;
  std::string m_keyName;
  bool m_plugAndPlay = false;
};
