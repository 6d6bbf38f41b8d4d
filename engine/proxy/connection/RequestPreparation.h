#pragma once

#include "engine/proxy/connection/ProxyConnectionScope.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CHttpHeader;

// How a browser's request header block becomes the request that goes upstream, and which
// host and port it names. Pure functions over the request's bytes and its parsed record.
namespace request_preparation {

// The three words of a request line.
struct RequestLine {
  std::string_view method;
  std::string_view target;
  std::string_view version;
};

// False when the line does not have a method, a target and an "HTTP/" version, or the
// method holds a control character, a blank or a byte above 126.
bool SplitRequestLine(std::string_view line, RequestLine* out);

// A CONNECT target "host:port": the port required, decimal digits only, 1 to 65535. The host
// comes back lower-cased.
bool ParseConnectTarget(std::string_view target, std::string* host, int32_t* port);

// The request as it goes upstream: without "Proxy-Connection:" and every "Tz-" line, with
// its own "Connection:" and "Keep-Alive:" lines replaced by "Connection: close", the version
// HTTP/1.0 and, with `originForm`, the request target cut to its path. A CONNECT line and
// its fields stay as they are but for the proxy and private lines. Bytes after the header
// block (a POST body) are kept. Empty when the request line cannot be read. The connection
// knows the header's end already and uses the form below; this one, which finds it, is kept
// for a caller that does not.
std::string PrepareRequest(std::string_view block, bool originForm);
// The same for a block whose FindHeaderEnd is known already.
std::string PrepareRequest(std::string_view block, std::ptrdiff_t headerEnd, bool originForm);

// One request ready to go: where it goes and what goes there.
struct PreparedRequest {
  bool ok = false;  // false: the browser gets a 400 page
  bool connect = false;
  std::string targetHost;  // from the request line of a CONNECT or an absolute URI, else Host
  int32_t targetPort = 80;
  // Body bytes still to come from the browser after these; -1 when the body has no bound
  // (a POST without a length, a tunnel).
  int64_t bodyLeft = -1;
  std::string bytes;  // what goes upstream (empty when not ok)
};

// Prepares what the browser sent (`bytes`, one header block and what came with it) whose
// header `request` parsed (its m_headerLength says where the block ends). With `upstream`, requests go to an
// upstream proxy, which takes absolute URIs and schemes other than http. What follows the header block is
// kept up to the announced body length (nothing for a request without one, everything of a POST without one,
// everything for a tunnel): a second request in the same write never goes upstream unchecked.
PreparedRequest Prepare(std::string_view bytes, const CHttpHeader& request, bool upstream);

// A prepared request whose answer is read by its length asks the server to keep the
// connection for the next request instead ("Connection: keep-alive" for the close): false,
// and nothing changed, when its header block has no such line.
bool AskToKeepConnection(std::string& prepared);

// The bytes after a prepared request's header block (a tunnel's first bytes); empty without
// a complete block.
std::string_view BytesAfterHeader(std::string_view prepared);

}  // namespace request_preparation
