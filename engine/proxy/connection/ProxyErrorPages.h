#pragma once

#include "engine/proxy/connection/ProxyConnectionScope.h"

#include <cstdint>
#include <string>

// The pages the proxy answers with itself: a blocked request (403), a server it cannot reach
// (503), a request it cannot read (400) and the not-modified answer (304). Texts are the
// engine's own; the administrator lines and the version come from the caller.
namespace proxy_pages {

// The engine's message texts used on these pages.
inline constexpr const char* kBannedSite =
    "The site you are trying to access has been banned by your system administrator.  If you know you must "
    "access this server, please contact your system administrator.";
inline constexpr const char* kUnableToCreateServerSocket = "Unable to create server socket to %s, port %d.";
inline constexpr const char* kUnableToConnectServerSocket = "Unable to connect server socket to %s, port %d.";
inline constexpr const char* kBadRequest = "The request could not be read.";

// The reason text of a status ("Unknown Error" for any status without one of its own).
std::string ReasonText(int32_t status);

// One of the messages above with its host (none: only the port) and port.
std::string FormatHostPort(const char* format, const std::string& host, bool hasHost, int32_t port);

// The HTML page: title, "<status> <reason>" (not for 200), the message, the extra text and,
// when `sysAdminText` is not empty, the administrator section.
std::string BuildErrorPage(int32_t status, const std::string& message, const std::string& extra,
                           const std::string& sysAdminText);

// A whole HTTP/1.0 response: header block, blank line and (except for 304) the page. `now` is
// seconds since 1970 UTC.
std::string BuildErrorResponse(int32_t status, const std::string& message, const std::string& extra,
                               const std::string& sysAdminText, const std::string& versionText, int64_t now);

}  // namespace proxy_pages
