/*
 * Builds route, interface and address rows from the kernel's text files under m_root and from an
 * address source. Each table read loads a whole file within a size bound, cuts it into lines and
 * fields that are views into that text, and skips rows that do not parse. Interface names link the
 * tables: InterfaceIndex turns a name into the index that the rows carry. Only ReadRoutes keeps
 * state between calls, the first-seen ticks behind m_lock from which route ages come.
 */
#include "platform/mib2/Mib2.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <set>
#include <string_view>
#include <utility>

#include "platform/core/Clock.h"

namespace tz {
namespace {

// The kernel's tables are small; anything larger is not one of them.
constexpr size_t kMaxTableBytes = 4 * 1024 * 1024;
constexpr size_t kMaxAttributeBytes = 4096;

constexpr uint32_t kRouteUp = 0x0001;
constexpr uint32_t kRouteGateway = 0x0002;

// Reads to the end of the file without asking for its size first, because files under /proc report
// a size of 0. On false, `text` may hold a part of the file and must not be used.
bool ReadBoundedFile(const std::string& path, size_t maxBytes, std::string* text) {
  text->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[8192];
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    // Checked before appending, so `text` never grows past maxBytes; a file of exactly maxBytes is
    // accepted.
    if (text->size() + static_cast<size_t>(got) > maxBytes) {
      ok = false;
      break;
    }
    text->append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return ok;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line, but an
// empty line in the middle is kept, so line numbers stay true.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// A run of blanks counts as one separator, so the kernel's column padding yields no empty fields.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (pos < line.size()) {
    while (pos < line.size() && blank(line[pos])) ++pos;
    const size_t start = pos;
    while (pos < line.size() && !blank(line[pos])) ++pos;
    if (pos > start) fields.push_back(line.substr(start, pos - start));
  }
  return fields;
}

// The whole text must be a number in range: "12x", a leading space or an overflow gives false.
// `value` may have been changed even then ("12x" stores 12), so use it only on true.
template <class T>
bool ParseNumber(std::string_view text, T* value, int base = 10) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string_view TrimLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "aa:bb:cc:dd:ee:ff" into its bytes; empty when the text is not of that form.
std::string ParseHardwareAddress(std::string_view text) {
  // "0a:1F" gives the bytes 10 and 31 (1 * 16 + 15). A trailing colon or a single digit gives an
  // empty result; the number of bytes is not fixed.
  std::string bytes;
  size_t pos = 0;
  while (pos < text.size()) {
    if (pos + 2 > text.size()) return {};
    const int high = HexDigit(text[pos]);
    const int low = HexDigit(text[pos + 1]);
    if (high < 0 || low < 0) return {};
    bytes.push_back(static_cast<char>(high * 16 + low));
    pos += 2;
    if (pos == text.size()) break;
    if (text[pos] != ':' || pos + 1 == text.size()) return {};
    ++pos;
  }
  return bytes;
}

}  // namespace

// Names are pasted into /sys paths, so one that could lead to another folder is turned away here.
bool IsPlainInterfaceName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

Mib2::Mib2() : Mib2(std::string(), nullptr) {}

Mib2::Mib2(std::string root, AddressSource addresses)
    : m_root(std::move(root)), m_addresses(std::move(addresses)) {
  while (!m_root.empty() && m_root.back() == '/') m_root.pop_back();
  // From here on m_addresses can be called without a check.
  if (!m_addresses) m_addresses = &Mib2::SystemAddresses;
}

std::string Mib2::Path(const std::string& below) const {
  return m_root + below;
}

bool Mib2::IsAvailable() const {
  return ::access(Path("/proc/net/route").c_str(), R_OK) == 0;
}

uint32_t Mib2::InterfaceIndex(const std::string& name) const {
  if (!IsPlainInterfaceName(name)) return 0;
  std::string text;
  uint32_t index = 0;
  if (!ReadBoundedFile(Path("/sys/class/net/" + name + "/ifindex"), kMaxAttributeBytes, &text)) return 0;
  // The trim matters: the file ends in a newline, which ParseNumber would reject.
  return ParseNumber(TrimLine(text), &index) ? index : 0;
}

std::optional<uint32_t> Mib2::InterfaceFlags(const std::string& name) const {
  if (!IsPlainInterfaceName(name)) return std::nullopt;
  std::string text;
  if (!ReadBoundedFile(Path("/sys/class/net/" + name + "/flags"), kMaxAttributeBytes, &text))
    return std::nullopt;
  std::string_view value = TrimLine(text);
  // from_chars takes no "0x" prefix, even in base 16: "0x1003" must become "1003" to parse as
  // 4099.
  if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) value.remove_prefix(2);
  uint32_t flags = 0;
  if (!ParseNumber(value, &flags, 16)) return std::nullopt;
  return flags;
}

std::vector<Mib2Route> Mib2::ReadRoutes() {
  std::vector<Mib2Route> routes;
  std::string text;
  if (!ReadBoundedFile(Path("/proc/net/route"), kMaxTableBytes, &text)) return routes;
  const std::vector<std::string_view> lines = Lines(text);
  // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT; the addresses
  // are the network-order numbers as the host reads them, in hex.
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string_view> fields = Fields(lines[i]);
    // The mask is field 7, so a usable line has at least eight fields.
    if (fields.size() < 8) continue;
    Mib2Route route;
    uint32_t flags = 0;
    if (!ParseNumber(fields[1], &route.dest, 16) || !ParseNumber(fields[2], &route.nextHop, 16) ||
        !ParseNumber(fields[3], &flags, 16) || !ParseNumber(fields[7], &route.mask, 16))
      continue;
    if ((flags & kRouteUp) == 0) continue;
    route.ifName = std::string(fields[0]);
    route.ifIndex = InterfaceIndex(route.ifName);
    // Flags 0003 (up, gateway) give 4, flags 0001 give 3.
    route.type = (flags & kRouteGateway) != 0 ? 4 : 3;
    routes.push_back(std::move(route));
  }

  // Ages: the kernel keeps none, so a route's age runs from when this reader first saw it.
  const uint32_t now = Tick();
  std::lock_guard<std::mutex> lock(m_lock);
  std::set<std::tuple<uint32_t, uint32_t, uint32_t, std::string>> present;
  for (Mib2Route& route : routes) {
    auto key = std::make_tuple(route.dest, route.mask, route.nextHop, route.ifName);
    // emplace leaves an existing entry as it is, so the tick of the first sighting survives later
    // reads. A tick difference of 7500 makes an age of 7.
    const auto [it, added] = m_firstSeen.emplace(key, now);
    route.age = added ? 0 : TickDiff(now, it->second) / 1000;
    present.insert(std::move(key));
  }
  // Forgets routes that are gone: the map stays as small as the table, and a route that comes back
  // starts again at age 0. An unreadable file returned earlier, so it does not reset the ages.
  std::erase_if(m_firstSeen, [&](const auto& item) { return present.count(item.first) == 0; });
  return routes;
}

std::vector<Mib2Interface> Mib2::ReadInterfaces() const {
  std::vector<Mib2Interface> interfaces;
  std::string text;
  if (!ReadBoundedFile(Path("/proc/net/dev"), kMaxTableBytes, &text)) return interfaces;
  const std::vector<std::string_view> lines = Lines(text);
  // Two heading lines, then "name: rx-bytes rx-packets ... (8 receive, 8 transmit)".
  for (size_t i = 2; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    // Split after the colon, because the first counter may follow it without a space. Field 0 is
    // bytes received; field 8, after the eight receive columns, is bytes sent.
    const std::vector<std::string_view> fields = Fields(lines[i].substr(colon + 1));
    uint64_t inOctets = 0;
    uint64_t outOctets = 0;
    if (fields.size() < 16 || !ParseNumber(fields[0], &inOctets) || !ParseNumber(fields[8], &outOctets))
      continue;
    Mib2Interface row;
    row.descr = std::string(TrimLine(lines[i].substr(0, colon)));
    // Keeps the low 32 bits, which makes the counter wrap: 4294967306 becomes 10.
    row.inOctets = static_cast<uint32_t>(inOctets);
    row.outOctets = static_cast<uint32_t>(outOctets);
    row.index = InterfaceIndex(row.descr);
    if (IsPlainInterfaceName(row.descr)) {
      const std::string sys = Path("/sys/class/net/" + row.descr);
      std::string value;
      // Signed, because the kernel can give -1 for an unknown speed; that parses, fails the test
      // for a positive number and leaves the speed 0.
      int64_t megabits = 0;
      if (ReadBoundedFile(sys + "/speed", kMaxAttributeBytes, &value) &&
          ParseNumber(TrimLine(value), &megabits) && megabits > 0) {
        const uint64_t bits = static_cast<uint64_t>(megabits) * 1000000u;
        // 1000 megabits give 1000000000; 10000 would give 10000000000, which does not fit and
        // becomes 0xFFFFFFFF.
        row.speed = bits > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bits);
      }
      if (ReadBoundedFile(sys + "/address", kMaxAttributeBytes, &value)) {
        row.physAddress = ParseHardwareAddress(TrimLine(value));
      }
    }
    interfaces.push_back(std::move(row));
  }
  return interfaces;
}

std::vector<Mib2Address> Mib2::ReadAddresses() const {
  std::vector<Mib2Address> rows;
  for (const Mib2InterfaceAddress& address : m_addresses()) {
    // The source knows only names; an address whose interface has no readable index still gets a
    // row, with index 0.
    rows.push_back(Mib2Address{address.addr, InterfaceIndex(address.ifName), address.netMask});
  }
  return rows;
}

std::vector<Mib2InterfaceAddress> Mib2::SystemAddresses() {
  std::vector<Mib2InterfaceAddress> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    // An entry without an address has a null ifa_addr, and other families share the list. An
    // interface with two IPv4 addresses gives two rows.
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET || item->ifa_name == nullptr)
      continue;
    Mib2InterfaceAddress address;
    address.ifName = item->ifa_name;
    address.addr = reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr.s_addr;
    // Without an IPv4 mask, netMask stays 0.
    if (item->ifa_netmask != nullptr && item->ifa_netmask->sa_family == AF_INET) {
      address.netMask = reinterpret_cast<const sockaddr_in*>(item->ifa_netmask)->sin_addr.s_addr;
    }
    addresses.push_back(std::move(address));
  }
  ::freeifaddrs(list);
  return addresses;
}

}  // namespace tz
