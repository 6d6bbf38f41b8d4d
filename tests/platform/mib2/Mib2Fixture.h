#pragma once

#include <arpa/inet.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

// A folder laid out like the kernel's files that the MIB-II tables come from:
// proc/net/route, proc/net/dev and sys/class/net/<name>/{ifindex,speed,address,flags}.
class Mib2Fixture {
 public:
  Mib2Fixture() : m_folder("tzmib2"), m_root(m_folder.Path()) {
    std::filesystem::create_directories(m_root + "/proc/net");
  }

  const std::string& Root() const { return m_root; }

  // The number the kernel prints for an address: its network-order bytes read as a host
  // number, in hex.
  static std::string Hex(const char* dotted) {
    uint32_t value = 0;
    inet_pton(AF_INET, dotted, &value);
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
  }
  static uint32_t NetworkOrder(const char* dotted) {
    uint32_t value = 0;
    inet_pton(AF_INET, dotted, &value);
    return value;
  }

  struct Route {
    std::string ifName;
    const char* dest;
    const char* gateway;
    const char* mask;
    unsigned flags = 0x0003;  // up, through a gateway
  };
  // Writes the route table with these rows, in this order.
  void SetRoutes(const std::vector<Route>& routes) {
    std::ofstream out(m_root + "/proc/net/route");
    out << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    for (const Route& route : routes) {
      char flags[5];
      std::snprintf(flags, sizeof flags, "%04X", route.flags);
      out << route.ifName << '\t' << Hex(route.dest) << '\t' << Hex(route.gateway) << '\t' << flags
          << "\t0\t0\t100\t" << Hex(route.mask) << "\t0\t0\t0\n";
    }
  }

  struct Interface {
    std::string name;
    int index = 0;        // 0: no sysfs folder
    long speedMbps = -1;  // as sysfs has it; -1 for interfaces without a speed
    std::string mac;      // "aa:bb:..."
    uint64_t rxBytes = 0;
    uint64_t txBytes = 0;
    long flags = -1;  // sysfs "flags" as the kernel prints it; -1 for none
  };
  // Writes the interface counters and the sysfs attributes of these interfaces.
  void SetInterfaces(const std::vector<Interface>& interfaces) {
    std::ofstream out(m_root + "/proc/net/dev");
    out << "Inter-|   Receive                                                |  Transmit\n"
        << " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop "
           "fifo "
           "colls carrier compressed\n";
    for (const Interface& item : interfaces) {
      out << "  " << item.name << ": " << item.rxBytes << " 10 0 0 0 0 0 0 " << item.txBytes
          << " 20 0 0 0 0 0 0\n";
      if (item.index == 0) continue;
      const std::string sys = m_root + "/sys/class/net/" + item.name;
      std::filesystem::create_directories(sys);
      std::ofstream(sys + "/ifindex") << item.index << "\n";
      std::ofstream(sys + "/speed") << item.speedMbps << "\n";
      if (!item.mac.empty()) std::ofstream(sys + "/address") << item.mac << "\n";
      if (item.flags >= 0) {
        char flags[24];
        std::snprintf(flags, sizeof flags, "0x%lx", item.flags);
        std::ofstream(sys + "/flags") << flags << "\n";
      }
    }
  }

 private:
  testsupport::TempFolder m_folder;
  std::string m_root;  // the folder's path
};
