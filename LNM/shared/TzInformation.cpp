/*
 * Collects a machine's host name, addresses and proxy engine settings in Fill and carries them
 * through an archive in Serialize. A registry value that cannot be read becomes an empty text or
 * the default port, so Fill reports no failure.
 */
#include "LNM/shared/TzInformation.h"

#include <unistd.h>

#include <cstdlib>

#include "common/net/LocalHost.h"
#include "common/records/IPMask.h"
#include "platform/named/NamedMutex.h"
#include "platform/registry/Registry.h"

TZ_IMPLEMENT_RECORD(CTzInformation);

namespace {

constexpr char kProxySetupKey[] = ".DEFAULT\\Software\\Brambleworks\\Corvantile\\HTTP\\Setup";
constexpr char kProxyRunMutex[] = "CorvantileEngineApp";
// The buffers the values were read into: a longer text is cut to them.
constexpr size_t kMaxAcceptIp = 511;
constexpr size_t kMaxMachineName = 260;

bool IsLoopback(const std::string& dotted) {
  uint32_t address = 0;
  return CIPMask::ParseAddress(dotted, &address) && (address >> 24) == 127;
}

}  // namespace

void CTzInformation::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  ar.IoVersion(kVersion);
  ar.Io(m_machineName);
  ar.Io(m_acceptAddress);
  ar.Io(m_port);
  ar.Io(m_running);
  // A text list: a count past the bytes left is refused before anything is allocated.
  ar.Io(m_addresses);
}

std::string CTzInformation::ReadProxyAcceptIp() {
  std::string text;
  if (!tz::Registry::GetString(tz::RegRoot::kUsers, kProxySetupKey, "AcceptIP", &text)) return std::string();
  if (text.size() > kMaxAcceptIp) text.resize(kMaxAcceptIp);
  return text;
}

int32_t CTzInformation::ReadProxyPort() {
  tz::RegValue value;
  if (tz::Registry::GetValue(tz::RegRoot::kUsers, kProxySetupKey, "Port", &value) != tz::RegStatus::kOk) {
    return kDefaultProxyPort;
  }
  switch (value.type) {
    case tz::RegType::kDword:
      return static_cast<int32_t>(value.dword);
    case tz::RegType::kString:
      // Leading digits count: "8080 tcp" gives 8080, while a text without any gives 0, not the
      // default.
      return static_cast<int32_t>(std::strtol(value.data.c_str(), nullptr, 10));
    case tz::RegType::kBinary:
      break;
  }
  // A binary value counts as the 32-bit number its first four bytes hold.
  if (value.data.size() < 4) return kDefaultProxyPort;
  const auto* b = reinterpret_cast<const unsigned char*>(value.data.data());
  // Lowest byte first: 90 1F 00 00 gives 0x1F90, or 8080. The top byte is widened to unsigned so
  // that its shift cannot overflow an int.
  return static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
}

bool CTzInformation::IsProxyEngineRunning() {
  return tz::NamedMutex::Exists(kProxyRunMutex);
}

std::vector<std::string> CTzInformation::ReadMachineAddresses() {
  std::vector<std::string> all;
  CLocalHost::GetLocalAddresses(&all);
  std::vector<std::string> addresses;
  for (std::string& address : all) {
    if (!IsLoopback(address)) addresses.push_back(std::move(address));
  }
  return addresses;
}

void CTzInformation::Fill() {
  char name[kMaxMachineName + 1] = {};
  // The buffer is zeroed and one byte longer than the size passed, so a cut name still ends in a
  // zero. On failure m_machineName keeps its earlier value.
  if (::gethostname(name, kMaxMachineName) == 0) m_machineName = name;
  m_acceptAddress = ReadProxyAcceptIp();
  m_addresses = ReadMachineAddresses();
  m_port = ReadProxyPort();
  m_running = IsProxyEngineRunning() ? 1 : 0;
}
