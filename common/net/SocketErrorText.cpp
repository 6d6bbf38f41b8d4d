/*
 * Turns Winsock error numbers into English text and offers the same descriptions to the string
 * table. One constant array serves both jobs: GetErrorText searches it by code, and
 * RegisterSocketErrorStrings hands over its descriptions under their ids. The two do not depend on
 * each other, since GetErrorText reads the array directly and gives the same text whether or not
 * the strings were registered.
 */
#include "common/net/SocketErrorText.h"

#include <iterator>
#include <vector>

#include "platform/core/StringTable.h"

namespace {

// Kept outside the array because it belongs to no single code; its id also lies apart from the run
// 148 to 184 used there.
constexpr uint32_t kUnknownSocketErrorId = 124;
constexpr char kUnknownSocketError[] = "Unknown socket error";

// One known error. The name must be set, since GetErrorText builds a string from it untested. The
// description may be null, and stringId is 0 in just those entries: both functions test the
// description and not the id, so the two have to be set or left out together.
struct SocketErrorEntry {
  int code;
  const char* name;
  uint32_t stringId;  // 0: no description
  const char* description;
};

// In the order of the string table, whose description ids run from 148.
constexpr SocketErrorEntry kErrors[] = {
    {10004, "WSAEINTR", 148, "Interrupted function call."},
    {10009, "WSAEBADF", 0, nullptr},
    {10013, "WSAEACCES", 149, "Permission denied."},
    {10014, "WSAEFAULT", 150, "Bad address."},
    {10022, "WSAEINVAL", 151, "Invalid argument."},
    {10024, "WSAEMFILE", 152, "Too many files open."},
    {10035, "WSAEWOULDBLOCK", 153, "Resource temporarily unavailable."},
    {10036, "WSAEINPROGRESS", 154, "Operation now in progress."},
    {10037, "WSAEALREADY", 0, nullptr},
    {10038, "WSAENOTSOCK", 155, "Socket operation on non-socket."},
    {10039, "WSAEDESTADDRREQ", 156, "Destination address required."},
    {10040, "WSAEMSGSIZE", 157, "Message too long."},
    {10041, "WSAEPROTOTYPE", 158, "Protocol wrong type for socket."},
    {10042, "WSAENOPROTOOPT", 159, "Bad protocol option."},
    {10043, "WSAEPROTONOSUPPORT", 160, "Protocol not supported."},
    {10044, "WSAESOCKTNOSUPPORT", 161, "Socket type not supported."},
    {10045, "WSAEOPNOTSUPP", 162, "Operation not supported."},
    {10046, "WSAEPFNOSUPPORT", 163, "Protocol family not supported. "},
    {10047, "WSAEAFNOSUPPORT", 164, "Address family not supported by protocol family."},
    {10048, "WSAEADDRINUSE", 165, "Address already in use."},
    {10049, "WSAEADDRNOTAVAIL", 166, "Cannot assign requested address."},
    {10050, "WSAENETDOWN", 167, "Network is down."},
    {10051, "WSAENETUNREACH", 168, "Network is unreachable."},
    {10052, "WSAENETRESET", 169, "Network dropped connection on reset."},
    {10053, "WSAECONNABORTED", 170, "Connection aborted (by software)."},
    {10054, "WSAECONNRESET", 171, "Connection reset by peer."},
    {10055, "WSAENOBUFS", 172, "No buffer space available."},
    {10056, "WSAEISCONN", 173, "Socket is already connected."},
    {10057, "WSAENOTCONN", 174, "Socket is not connected."},
    {10058, "WSAESHUTDOWN", 175, "Cannot send after socket shutdown."},
    {10059, "WSAETOOMANYREFS", 0, nullptr},
    {10060, "WSAETIMEDOUT", 176, "Connection timed out."},
    {10061, "WSAECONNREFUSED", 177, "Connection refused."},
    {10062, "WSAELOOP", 0, nullptr},
    {10063, "WSAENAMETOOLONG", 0, nullptr},
    {10064, "WSAEHOSTDOWN", 178, "Destination host is down."},
    {10065, "WSAEHOSTUNREACH", 179, "No route to host."},
    {10066, "WSAENOTEMPTY", 0, nullptr},
    {10067, "WSAEPROCLIM", 180, "Too many processes."},
    {10068, "WSAEUSERS", 0, nullptr},
    {10069, "WSAEDQUOT", 0, nullptr},
    {10070, "WSAESTALE", 0, nullptr},
    {10071, "WSAEREMOTE", 0, nullptr},
    {10091, "WSASYSNOTREADY", 181, "Network subsystem is unavailable."},
    {10092, "WSAVERNOTSUPPORTED", 182, "WINSOCK.DLL version out of range."},
    {10093, "WSANOTINITIALISED", 183, "Successful WSAStartup not yet performed."},
    {10101, "WSAEDISCON", 184, "Graceful shutdown in progress."},
};

}  // namespace

// The first entry with the code decides. 10054 gives "WSAECONNRESET - Connection reset by peer.",
// 10037 has no description and gives just "WSAEALREADY", and a code that is not in the array, 0
// included, gives the unknown text.
std::string GetErrorText(int socketError) {
  for (const SocketErrorEntry& entry : kErrors) {
    if (entry.code != socketError) continue;
    std::string text = entry.name;
    if (entry.description != nullptr) {
      text += " - ";
      text += entry.description;
    }
    return text;
  }
  return kUnknownSocketError;
}

void RegisterSocketErrorStrings() {
  std::vector<tz::StringEntry> entries;
  // Room for the whole array and the unknown text: an upper bound, as entries without a
  // description add nothing.
  entries.reserve(std::size(kErrors) + 1);
  entries.push_back({kUnknownSocketErrorId, kUnknownSocketError});
  for (const SocketErrorEntry& entry : kErrors) {
    // An entry such as 10009 is left out here; otherwise it would be registered as a null text
    // under id 0.
    if (entry.description != nullptr) entries.push_back({entry.stringId, entry.description});
  }
  // The array of entries lasts only until this function returns, while the texts it was filled
  // from are constants that live as long as the program.
  tz::RegisterStrings(entries.data(), entries.size());
}
