#pragma once

#include "common/dialer/DialerScope.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/dialer/SnmpInterfaceRow.h"
#include "platform/mib2/Mib2.h"

// The MIB-II columns the reader knows.
enum class SnmpColumn {
  kIfIndex,
  kIfDescr,
  kIfSpeed,
  kIfPhysAddress,
  kIfLastChange,
  kIfInOctets,
  kIfOutOctets,
  kIpAdEntAddr,
  kIpAdEntIfIndex,
  kIpAdEntNetMask,
  kIpRouteDest,
  kIpRouteIfIndex,
  kIpRouteType,
  kIpRouteProto,
  kIpRouteAge,
};

// A column's object identifier: ten numbers. The walks read this system's own tables, so
// nothing asks for the identifiers today; they stay to say which column each one stands for.
using SnmpOid = std::array<uint32_t, 10>;
const SnmpOid& SnmpColumnOid(SnmpColumn column);

// Reads the MIB-II route, interface and address tables, and keeps one snapshot of the
// default route and its interface for at most five seconds, so that however many callers
// ask, the tables are walked at most once per five seconds.
//
// Not safe for concurrent use: every caller holds the application's SNMP lock around
// GetDefaultRouteRow and around reading the snapshot it returns.
class CSnmpMib {
 public:
  static constexpr uint32_t kSnapshotMs = 5000;
  // Longest text an OCTET STRING value gives.
  static constexpr size_t kMaxOctetString = 1023;

  // This computer's tables.
  CSnmpMib();
  // Tables from another source (fixtures in tests).
  explicit CSnmpMib(std::unique_ptr<tz::Mib2> source);
  CSnmpMib(const CSnmpMib&) = delete;
  CSnmpMib& operator=(const CSnmpMib&) = delete;

  // The tables can be read; a reader that is not ready answers every walk with nothing.
  bool IsReady() const { return m_ready; }

  // How long a walk's answer is given again; 0 walks the tables afresh for every query.
  void SetSnapshotInterval(uint32_t ms) { m_snapshotMs = ms; }

  // Appends one number and one text per row of the column to the lists given (either may
  // be null). Numbers: INTEGER, Counter, Gauge and TimeTicks values as they are, an
  // IpAddress as its four bytes in network order, 0 for an OCTET STRING. Texts: "%d" for
  // INTEGER, "%u" for the unsigned kinds, dotted for addresses, the bytes (at most 1023)
  // for an OCTET STRING.
  void WalkColumn(SnmpColumn column, std::vector<uint32_t>* numbers, std::vector<std::string>* texts);

  // One reader per column the engine walks.
  void ReadIfIndex(std::vector<uint32_t>& numbers) { WalkColumn(SnmpColumn::kIfIndex, &numbers, nullptr); }
  void ReadIfDescr(std::vector<std::string>& texts) { WalkColumn(SnmpColumn::kIfDescr, nullptr, &texts); }
  void ReadIfSpeed(std::vector<uint32_t>& numbers) { WalkColumn(SnmpColumn::kIfSpeed, &numbers, nullptr); }
  void ReadIfLastChange(std::vector<uint32_t>& numbers) {
    WalkColumn(SnmpColumn::kIfLastChange, &numbers, nullptr);
  }
  void ReadIfInOctets(std::vector<uint32_t>& numbers) {
    WalkColumn(SnmpColumn::kIfInOctets, &numbers, nullptr);
  }
  void ReadIfOutOctets(std::vector<uint32_t>& numbers) {
    WalkColumn(SnmpColumn::kIfOutOctets, &numbers, nullptr);
  }
  void ReadIpAdEntAddr(std::vector<uint32_t>& numbers) {
    WalkColumn(SnmpColumn::kIpAdEntAddr, &numbers, nullptr);
  }
  void ReadIpAdEntIfIndex(std::vector<uint32_t>& numbers) {
    WalkColumn(SnmpColumn::kIpAdEntIfIndex, &numbers, nullptr);
  }
  void ReadIpRouteDest(std::vector<uint32_t>& numbers) {
    WalkColumn(SnmpColumn::kIpRouteDest, &numbers, nullptr);
  }
  void ReadIpRouteIfIndex(std::vector<uint32_t>& numbers) {
    WalkColumn(SnmpColumn::kIpRouteIfIndex, &numbers, nullptr);
  }
  void ReadIpRouteAge(std::vector<uint32_t>& numbers) {
    WalkColumn(SnmpColumn::kIpRouteAge, &numbers, nullptr);
  }

  // The snapshot of the default route (the first route to 0.0.0.0 in table order) and its
  // interface, or null when there is none. Within five seconds of the last walk the answer
  // of that walk is given again. With `existenceOnly` only the route table is walked (the
  // snapshot then holds the route's age alone); a full snapshot asked for after such a
  // walk reads the interface and address rows of that route, still without walking the
  // route table again.
  const CSnmpInterfaceRow* GetDefaultRouteRow(bool existenceOnly);

 private:
  void ReadInterfaceRows();

  std::unique_ptr<tz::Mib2> m_source;
  bool m_ready = false;
  uint32_t m_snapshotMs = kSnapshotMs;

  bool m_walked = false;  // a first walk has been made
  uint32_t m_lastWalk = 0;
  bool m_found = false;         // the last walk found a default route
  bool m_fullSnapshot = false;  // the interface and address rows of that route were read
  uint32_t m_routeIfIndex = 0;
  CSnmpInterfaceRow m_row;
};
