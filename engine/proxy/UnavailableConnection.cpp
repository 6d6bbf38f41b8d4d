/*
 * Answers each request with one fixed 503 page; the flag behind HasServerSocket drops at the first
 * answer or when the browser goes, which also requests deletion.
 */
#include "engine/proxy/UnavailableConnection.h"

#include "engine/proxy/HttpClientSocket.h"

namespace {

constexpr char kBody[] =
    "<html><head><title>503 Service Unavailable</title></head><body><h1>Service Unavailable</h1>"
    "<p>The Corvantile proxy service is not available yet.</p></body></html>";

std::string MakePage() {
  // The NUL that sizeof counts is not part of the body, so Content-Length leaves it out.
  return std::string("HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/html\r\nContent-Length: ") +
         std::to_string(sizeof(kBody) - 1) + "\r\nConnection: close\r\n\r\n" + kBody;
}

}  // namespace

CUnavailableConnection::CUnavailableConnection(CProxyHost& host, CHttpProxyConnectionThread* thread)
    : CHttpProxyConnectionBase(host, thread) {}

// Built once, on first use; the static string keeps the returned pointer valid between calls.
const char* CUnavailableConnection::Page() {
  static const std::string page = MakePage();
  return page.c_str();
}

int CUnavailableConnection::OnRequest(const char* /*data*/, int length, CHttpClientSocket& socket) {
  // Whatever was asked, the answer is the same; later requests on the connection too.
  socket.Send(Page());
  m_awaitingRequest = false;
  return length;
}

void CUnavailableConnection::OnClientSocketGone() {
  m_awaitingRequest = false;
  RequestDelete();
}
