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
  if (ar.IsStoring()) {
    ar.WriteUInt32(kVersion);
    ar.WriteString(m_machineName);
    ar.WriteString(m_acceptAddress);
    ar.WriteInt32(m_port);
    ar.WriteInt32(m_running);
    ar.WriteUInt32(static_cast<uint32_t>(m_addresses.size()));
    for (const std::string& address : m_addresses) ar.WriteString(address);
    return;
  }
  ar.ReadUInt32();
  m_machineName = ar.ReadString();
  m_acceptAddress = ar.ReadString();
  m_port = ar.ReadInt32();
  m_running = ar.ReadInt32();
  // Each address takes at least its one-byte length, so a count past the bytes is refused.
  const uint32_t count = ar.ReadUInt32();
  if (count > ar.GetBytesLeft())
    throw tz::ArchiveError(tz::ArchiveError::Kind::kBadData, "address count past the bytes");
  std::vector<std::string> addresses;
  addresses.reserve(count);
  for (uint32_t i = 0; i < count; ++i) addresses.push_back(ar.ReadString());
  m_addresses = std::move(addresses);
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
      return static_cast<int32_t>(std::strtol(value.data.c_str(), nullptr, 10));
    case tz::RegType::kBinary:
      break;
  }
  // A binary value counts as the 32-bit number its first four bytes hold.
  if (value.data.size() < 4) return kDefaultProxyPort;
  const auto* b = reinterpret_cast<const unsigned char*>(value.data.data());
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
  if (::gethostname(name, kMaxMachineName) == 0) m_machineName = name;
  m_acceptAddress = ReadProxyAcceptIp();
  m_addresses = ReadMachineAddresses();
  m_port = ReadProxyPort();
  m_running = IsProxyEngineRunning() ? 1 : 0;
}
