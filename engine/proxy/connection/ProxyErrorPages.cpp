/*
 * Builds the proxy's own answers as plain strings, from the text of a single message up to a whole
 * HTTP/1.0 response. BuildErrorResponse writes the header block and, unless the status is 304,
 * puts behind it the page from BuildErrorPage. Both take their wording from ReasonText, so the
 * status line and the page heading agree. The functions keep no state, and the time comes in as a
 * parameter.
 */
#include "engine/proxy/connection/ProxyErrorPages.h"

#include <cstdio>

#include "engine/proxy/records/HttpDate.h"

namespace proxy_pages {
namespace {

constexpr const char* kProductName = "Corvantile";
constexpr const char* kUnknownError = "Unknown Error";
constexpr const char* kSystemAdministrator = "System Administrator";

}  // namespace

std::string ReasonText(int32_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Moved Temporarily";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return kUnknownError;
  }
}

std::string FormatHostPort(const char* format, const std::string& host, bool hasHost, int32_t port) {
  // The formats hold "%s" then "%d"; without a host only the port is given, so the text
  // keeps its host place empty rather than reading a missing argument.
  char buffer[512];
  // The cut to 255 characters leaves room in the 512-byte buffer for the message's own words and
  // the port. Without a host and with port 80, the connect message reads "Unable to connect server
  // socket to , port 80."
  const std::string shownHost = hasHost ? host.substr(0, 255) : std::string();
  std::snprintf(buffer, sizeof(buffer), format, shownHost.c_str(), static_cast<int>(port));
  return buffer;
}

std::string BuildErrorPage(int32_t status, const std::string& message, const std::string& extra,
                           const std::string& sysAdminText) {
  std::string page;
  page += "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\r\n";
  page += "<html>\r\n\r\n<head>\r\n<meta http-equiv=\"Content-Type\"\r\n";
  page += "content=\"text/html; charset=iso-8859-1\">\r\n";
  page += "<BODY bgcolor=\"white\">\r\n";
  page += "<title>" + std::string(kProductName) + "</title>\r\n";
  page += "</head><body>\r\n\r\n<H1>";
  // A 404 gets the heading "404 Not Found". A 200 keeps an empty heading and also loses the rule
  // before the message, so the page reads as a plain notice.
  if (status != 200) page += std::to_string(status) + " " + ReasonText(status);
  page += "</H1>\r\n";
  if (!message.empty()) {
    if (status != 200) page += "\r\n<HR>";
    page += message + "\r\n\r\n";
  }
  if (!extra.empty()) page += "\r\n<br>" + extra + "\r\n\r\n";
  if (!sysAdminText.empty()) {
    page += "\r\n<HR>\r\n<strong>";
    page += kSystemAdministrator;
    page += ":<br></strong>\r\n" + sysAdminText + "\r\n\r\n\r\n";
  }
  page += "</html></body>";
  return page;
}

std::string BuildErrorResponse(int32_t status, const std::string& message, const std::string& extra,
                               const std::string& sysAdminText, const std::string& versionText, int64_t now) {
  const std::string date = FormatHttpDate(now);
  const std::string head = "HTTP/1.0 " + std::to_string(status) + " " + ReasonText(status) +
                           "\r\nServer: " + kProductName + "/" + versionText +
                           "\r\nContent-type: text/html\r\n";
  // A 304 has no body in HTTP, so this returns before a page is built and the message, extra and
  // administrator texts go unused.
  if (status == 304) return head + "Date: " + date + "\r\nContent-length: 0\r\n\r\n";
  const std::string page = BuildErrorPage(status, message, extra, sysAdminText);
  // The length is the byte count of the finished page, so the page must be complete before this
  // header is written and nothing may be appended to it later.
  return head + "Last-modified: " + date + "\r\nContent-length: " + std::to_string(page.size()) + "\r\n\r\n" +
         page;
}

}  // namespace proxy_pages
