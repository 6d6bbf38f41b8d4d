#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tz {

// IPv4 addresses and masks in these rows are in network byte order: the bytes of the
// number in memory are the address's bytes, first byte first.

// One row of the IP route table.
struct Mib2Route {
  uint32_t dest = 0;
  uint32_t mask = 0;
  uint32_t nextHop = 0;
  uint32_t ifIndex = 0;  // 0 when the interface has no index
  std::string ifName;
  uint32_t type = 0;   // 3 direct, 4 indirect (through a gateway)
  uint32_t proto = 1;  // "other": the kernel table does not say who made the route
  uint32_t age = 0;    // seconds since this reader first saw the route
};

// One row of the interface table.
struct Mib2Interface {
  uint32_t index = 0;
  std::string descr;        // the interface's name
  uint32_t speed = 0;       // bits per second, 0 when unknown, at most 0xFFFFFFFF
  std::string physAddress;  // the hardware address's bytes
  uint32_t lastChange = 0;  // hundredths of a second; the kernel keeps no such time: 0
  uint32_t inOctets = 0;    // counters that wrap at 32 bits
  uint32_t outOctets = 0;
};

// One row of the address table.
struct Mib2Address {
  uint32_t addr = 0;
  uint32_t ifIndex = 0;
  uint32_t netMask = 0;
};

// An IPv4 address of an interface, as the address source gives it.
struct Mib2InterfaceAddress {
  std::string ifName;
  uint32_t addr = 0;
  uint32_t netMask = 0;
};

// The MIB-II route, interface and address tables of this computer, read from the kernel:
// <root>/proc/net/route, <root>/proc/net/dev, <root>/sys/class/net/<name>/{ifindex,speed,
// address,flags} and the interface addresses (getifaddrs). Tests point the root at a folder of
// fixture files and give their own address source. Each read reads the files afresh; every
// file read is bounded.
class Mib2 {
 public:
  using AddressSource = std::function<std::vector<Mib2InterfaceAddress>()>;

  // This computer's tables.
  Mib2();
  // Tables under `root` ("" or "/" for this computer), addresses from `addresses` (null:
  // this computer's, through getifaddrs).
  Mib2(std::string root, AddressSource addresses);

  // The route table can be read: without it there is nothing to answer.
  bool IsAvailable() const;

  // Routes that are up, in the kernel table's order.
  std::vector<Mib2Route> ReadRoutes();
  // Interfaces in the order of <root>/proc/net/dev.
  std::vector<Mib2Interface> ReadInterfaces() const;
  // IPv4 addresses in the source's order.
  std::vector<Mib2Address> ReadAddresses() const;

  // The kernel's index of an interface name, 0 when unknown.
  uint32_t InterfaceIndex(const std::string& name) const;
  // The interface's flags (<root>/sys/class/net/<name>/flags: IFF_LOOPBACK 0x8,
  // IFF_POINTOPOINT 0x10 and the rest), or nothing when they cannot be read.
  std::optional<uint32_t> InterfaceFlags(const std::string& name) const;

  // This computer's IPv4 interface addresses.
  static std::vector<Mib2InterfaceAddress> SystemAddresses();

 private:
  std::string Path(const std::string& below) const;

  std::string m_root;
  AddressSource m_addresses;
  // When each route (destination, mask, gateway, interface) was first seen, as tz::Tick().
  std::mutex m_lock;
  std::map<std::tuple<uint32_t, uint32_t, uint32_t, std::string>, uint32_t> m_firstSeen;
};

// An interface name that may form part of a /sys path: not empty, no '/', not "." or "..".
bool IsPlainInterfaceName(const std::string& name);

}  // namespace tz
