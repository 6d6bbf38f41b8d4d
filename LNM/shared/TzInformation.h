#pragma once

#include "LNM/shared/LnmSharedScope.h"

#include <cstdint>
#include <string>
#include <vector>

#include "common/records/TzObject.h"

// Where the proxy engine of the link engine's machine can be reached, as a monitor asks
// for it: the machine's name and addresses, the address and port the proxy serves
// browsers on, and whether the proxy engine runs.
class CTzInformation : public CTzObject {
  TZ_DECLARE_RECORD(CTzInformation)

  static constexpr uint32_t kVersion = 1;
  // The proxy engine's port when its settings do not name one.
  static constexpr int32_t kDefaultProxyPort = 80;

  CTzInformation() = default;

  // After the base part: the version, the machine name, the accept address, the port, the
  // running flag, then the addresses as a count and the texts. The version is not checked.
  void Serialize(tz::Archive& ar) override;

  // Gathers every field on this machine. Nothing here blocks: the addresses are those of
  // the machine's interfaces, not a name lookup. A field that cannot be found keeps its
  // default (empty, 80, 0).
  void Fill();

  // The proxy engine's own values, read as they are stored and never written.
  static std::string ReadProxyAcceptIp();
  static int32_t ReadProxyPort();
  static bool IsProxyEngineRunning();
  // The interfaces' IPv4 addresses without the loopback ones.
  static std::vector<std::string> ReadMachineAddresses();

  std::string m_machineName;
  std::string m_acceptAddress;
  std::vector<std::string> m_addresses;
  int32_t m_port = kDefaultProxyPort;
  int32_t m_running = 0;
};
