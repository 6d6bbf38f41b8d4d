#pragma once

#include "engine/proxy/HttpProxyConnectionBase.h"

// The browser connection the engine makes while it has no request path to serve pages
// with: every request is answered with a "503 Service Unavailable" page that says so, and
// the connection closes once the page is out. A browser set up to use the proxy learns at
// once why nothing loads, rather than waiting on a socket that never answers.
class CUnavailableConnection final : public CHttpProxyConnectionBase {
 public:
  CUnavailableConnection(CProxyHost& host, CHttpProxyConnectionThread* thread);

  // The page the browser gets, whole (status line, fields and body).
  static const char* Page();

  int OnRequest(const char* data, int length, CHttpClientSocket& socket) override;
  bool HasServerSocket() const override { return m_awaitingRequest; }
  // Nothing else to finish: the connection goes with its browser.
  void OnClientSocketGone() override;

 private:
  // Until the first request is answered the connection counts as busy, so the browser
  // socket does not close before the browser has asked anything.
  bool m_awaitingRequest = true;
};
