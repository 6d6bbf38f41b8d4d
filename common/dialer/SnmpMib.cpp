/*
 * Reads the route, interface and address tables of a tz::Mib2 source one column at a time and
 * joins the columns into one row about the default route. GetDefaultRouteRow finds the route and
 * notes its interface index, and ReadInterfaceRows looks that index up in the other two tables.
 * Both go through WalkColumn, which takes raw values from ReadColumn and turns them into numbers
 * and texts. The row is a member reused between calls, so a returned pointer shows new contents
 * after the next walk.
 */
#include "common/dialer/SnmpMib.h"

#include <cstdio>
#include <utility>

#include "platform/core/Clock.h"

namespace {

// Selects how WalkColumn writes a value as text; kOctetString is the one kind whose content is in
// the bytes, not the number.
enum class ValueType { kInteger, kOctetString, kIpAddress, kCounter, kGauge, kTimeTicks };

struct ColumnInfo {
  SnmpOid oid;
  ValueType type;
};

// The column's enum value is the index into the table, so the rows must stay in the order of
// SnmpColumn: kIfSpeed is 2 and takes the third row, a gauge. A column added to one needs its row
// at the same place in the other.
const ColumnInfo& Info(SnmpColumn column) {
  static const ColumnInfo table[] = {
      {{1, 3, 6, 1, 2, 1, 2, 2, 1, 1}, ValueType::kInteger},      // ifIndex
      {{1, 3, 6, 1, 2, 1, 2, 2, 1, 2}, ValueType::kOctetString},  // ifDescr
      {{1, 3, 6, 1, 2, 1, 2, 2, 1, 5}, ValueType::kGauge},        // ifSpeed
      {{1, 3, 6, 1, 2, 1, 2, 2, 1, 6}, ValueType::kOctetString},  // ifPhysAddress
      {{1, 3, 6, 1, 2, 1, 2, 2, 1, 9}, ValueType::kTimeTicks},    // ifLastChange
      {{1, 3, 6, 1, 2, 1, 2, 2, 1, 10}, ValueType::kCounter},     // ifInOctets
      {{1, 3, 6, 1, 2, 1, 2, 2, 1, 16}, ValueType::kCounter},     // ifOutOctets
      {{1, 3, 6, 1, 2, 1, 4, 20, 1, 1}, ValueType::kIpAddress},   // ipAdEntAddr
      {{1, 3, 6, 1, 2, 1, 4, 20, 1, 2}, ValueType::kInteger},     // ipAdEntIfIndex
      {{1, 3, 6, 1, 2, 1, 4, 20, 1, 3}, ValueType::kIpAddress},   // ipAdEntNetMask
      {{1, 3, 6, 1, 2, 1, 4, 21, 1, 1}, ValueType::kIpAddress},   // ipRouteDest
      {{1, 3, 6, 1, 2, 1, 4, 21, 1, 2}, ValueType::kInteger},     // ipRouteIfIndex
      {{1, 3, 6, 1, 2, 1, 4, 21, 1, 8}, ValueType::kInteger},     // ipRouteType
      {{1, 3, 6, 1, 2, 1, 4, 21, 1, 9}, ValueType::kInteger},     // ipRouteProto
      {{1, 3, 6, 1, 2, 1, 4, 21, 1, 10}, ValueType::kInteger},    // ipRouteAge
  };
  return table[static_cast<size_t>(column)];
}

// A column's value in one row: a number or the bytes of an OCTET STRING.
struct Value {
  uint32_t number = 0;
  std::string bytes;
};

std::string DottedText(uint32_t networkOrder) {
  const auto* b = reinterpret_cast<const unsigned char*>(&networkOrder);
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return text;
}

// Keeps the table's row order, which lets callers match two columns of one table by position.
template <class Row, class Get>
std::vector<Value> Numbers(const std::vector<Row>& rows, Get get) {
  std::vector<Value> values;
  values.reserve(rows.size());
  for (const Row& row : rows) values.push_back(Value{get(row), {}});
  return values;
}

template <class Row, class Get>
std::vector<Value> Texts(const std::vector<Row>& rows, Get get) {
  std::vector<Value> values;
  values.reserve(rows.size());
  for (const Row& row : rows) values.push_back(Value{0, get(row)});
  return values;
}

std::vector<Value> ReadColumn(tz::Mib2& source, SnmpColumn column) {
  switch (column) {
    case SnmpColumn::kIfIndex:
      return Numbers(source.ReadInterfaces(), [](const tz::Mib2Interface& r) { return r.index; });
    case SnmpColumn::kIfDescr:
      return Texts(source.ReadInterfaces(), [](const tz::Mib2Interface& r) { return r.descr; });
    case SnmpColumn::kIfSpeed:
      return Numbers(source.ReadInterfaces(), [](const tz::Mib2Interface& r) { return r.speed; });
    case SnmpColumn::kIfPhysAddress:
      return Texts(source.ReadInterfaces(), [](const tz::Mib2Interface& r) { return r.physAddress; });
    case SnmpColumn::kIfLastChange:
      return Numbers(source.ReadInterfaces(), [](const tz::Mib2Interface& r) { return r.lastChange; });
    case SnmpColumn::kIfInOctets:
      return Numbers(source.ReadInterfaces(), [](const tz::Mib2Interface& r) { return r.inOctets; });
    case SnmpColumn::kIfOutOctets:
      return Numbers(source.ReadInterfaces(), [](const tz::Mib2Interface& r) { return r.outOctets; });
    case SnmpColumn::kIpAdEntAddr:
      return Numbers(source.ReadAddresses(), [](const tz::Mib2Address& r) { return r.addr; });
    case SnmpColumn::kIpAdEntIfIndex:
      return Numbers(source.ReadAddresses(), [](const tz::Mib2Address& r) { return r.ifIndex; });
    case SnmpColumn::kIpAdEntNetMask:
      return Numbers(source.ReadAddresses(), [](const tz::Mib2Address& r) { return r.netMask; });
    case SnmpColumn::kIpRouteDest:
      return Numbers(source.ReadRoutes(), [](const tz::Mib2Route& r) { return r.dest; });
    case SnmpColumn::kIpRouteIfIndex:
      return Numbers(source.ReadRoutes(), [](const tz::Mib2Route& r) { return r.ifIndex; });
    case SnmpColumn::kIpRouteType:
      return Numbers(source.ReadRoutes(), [](const tz::Mib2Route& r) { return r.type; });
    case SnmpColumn::kIpRouteProto:
      return Numbers(source.ReadRoutes(), [](const tz::Mib2Route& r) { return r.proto; });
    case SnmpColumn::kIpRouteAge:
      return Numbers(source.ReadRoutes(), [](const tz::Mib2Route& r) { return r.age; });
  }
  return {};
}

}  // namespace

const SnmpOid& SnmpColumnOid(SnmpColumn column) {
  return Info(column).oid;
}

CSnmpMib::CSnmpMib() : CSnmpMib(std::make_unique<tz::Mib2>()) {}

// A null source is accepted: the reader is then not ready, and the walks return before they would
// use the pointer. Readiness is determined once, here.
CSnmpMib::CSnmpMib(std::unique_ptr<tz::Mib2> source) : m_source(std::move(source)) {
  m_ready = m_source != nullptr && m_source->IsAvailable();
}

void CSnmpMib::WalkColumn(SnmpColumn column, std::vector<uint32_t>* numbers,
                          std::vector<std::string>* texts) {
  if (!m_ready) return;
  const ValueType type = Info(column).type;
  for (Value& value : ReadColumn(*m_source, column)) {
    std::string text;
    switch (type) {
      case ValueType::kInteger:
        // The text is signed while the number stays unsigned: 4294967295 is listed as that number
        // but reads "-1".
        text = std::to_string(static_cast<int32_t>(value.number));
        break;
      case ValueType::kIpAddress:
        text = DottedText(value.number);
        break;
      case ValueType::kCounter:
      case ValueType::kGauge:
      case ValueType::kTimeTicks:
        text = std::to_string(value.number);
        break;
      case ValueType::kOctetString:
        if (value.bytes.size() > kMaxOctetString) value.bytes.resize(kMaxOctetString);
        text = std::move(value.bytes);
        value.number = 0;
        break;
    }
    // Both lists grow by one entry per row, even for an empty value, so positions still match
    // between columns.
    if (numbers != nullptr) numbers->push_back(value.number);
    if (texts != nullptr) texts->push_back(std::move(text));
  }
}

const CSnmpInterfaceRow* CSnmpMib::GetDefaultRouteRow(bool existenceOnly) {
  if (!m_ready) return nullptr;
  const uint32_t now = tz::Tick();
  // The comparison is strict: with 5000 ms, an answer 4999 ms old is reused and one 5000 ms old is
  // not. An interval of 0 therefore never reuses one.
  if (m_walked && tz::TickDiff(now, m_lastWalk) < m_snapshotMs) {
    // A missing route is remembered too, so a route that appears meanwhile is reported only after
    // the interval has passed.
    if (!m_found) return nullptr;
    // Completes a route-only snapshot without moving m_lastWalk, so the added values expire
    // together with the route.
    if (!existenceOnly && !m_fullSnapshot) ReadInterfaceRows();
    return &m_row;
  }

  // The state is reset before the tables are read, so the early return below leaves "no route" on
  // record and no values of an earlier route survive.
  m_walked = true;
  m_lastWalk = now;
  m_found = false;
  m_fullSnapshot = false;
  m_row = CSnmpInterfaceRow();

  std::vector<uint32_t> dests;
  std::vector<uint32_t> ifIndexes;
  ReadIpRouteDest(dests);
  ReadIpRouteIfIndex(ifIndexes);
  // Destinations of nonzero, 0, 0 stop the search at position 1; reaching the end means no default
  // route.
  size_t route = 0;
  while (route < dests.size() && dests[route] != 0) ++route;
  if (route == dests.size()) return nullptr;

  std::vector<uint32_t> ages;
  ReadIpRouteAge(ages);
  if (route < ages.size()) m_row.m_routeAge = ages[route];
  // The route still counts as found when its row is absent from this later walk; the index is then
  // 0.
  m_routeIfIndex = route < ifIndexes.size() ? ifIndexes[route] : 0;
  m_found = true;
  if (!existenceOnly) ReadInterfaceRows();
  return &m_row;
}

// Relies on the caller having set m_routeIfIndex and cleared m_row, since fields without a
// matching row are left untouched.
void CSnmpMib::ReadInterfaceRows() {
  // Set even if no interface matches below, so the lookup is not repeated until the next route
  // walk.
  m_fullSnapshot = true;
  std::vector<std::string> descriptions;
  std::vector<uint32_t> inOctets;
  std::vector<uint32_t> outOctets;
  std::vector<uint32_t> speeds;
  std::vector<uint32_t> indexes;
  std::vector<uint32_t> lastChanges;
  ReadIfDescr(descriptions);
  ReadIfInOctets(inOctets);
  ReadIfOutOctets(outOctets);
  ReadIfSpeed(speeds);
  ReadIfIndex(indexes);
  ReadIfLastChange(lastChanges);
  // The position of the matching index selects the entry in the other columns: with indexes 1, 7,
  // 12 and a route on 7, i is 1 and the second entry of each is taken.
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (indexes[i] != m_routeIfIndex) continue;
    // The columns were walked one after another; a table that changed in between may
    // have fewer rows in one of them.
    if (i < descriptions.size()) m_row.m_description = descriptions[i];
    if (i < inOctets.size()) m_row.m_inOctets = inOctets[i];
    if (i < outOctets.size()) m_row.m_outOctets = outOctets[i];
    if (i < speeds.size()) m_row.m_speed = speeds[i];
    if (i < lastChanges.size()) m_row.m_lastChange = lastChanges[i];
    break;
  }

  // Addresses are a separate table with its own row order, so they are matched by interface index
  // again. The first address of the interface wins; without one, the address stays 0 and its text
  // empty.
  std::vector<uint32_t> addresses;
  std::vector<uint32_t> addressIfIndexes;
  ReadIpAdEntAddr(addresses);
  ReadIpAdEntIfIndex(addressIfIndexes);
  for (size_t i = 0; i < addressIfIndexes.size() && i < addresses.size(); ++i) {
    if (addressIfIndexes[i] != m_routeIfIndex) continue;
    m_row.m_address = addresses[i];
    m_row.m_addressText = DottedText(addresses[i]);
    break;
  }
}
