#include "engine/proxy/connection/TunnelRelay.h"

#include "engine/proxy/connection/HttpServerSocket.h"
#include "engine/proxy/listeners/HttpClientSocket.h"

namespace {

std::unique_ptr<CTunnelSplice> OpenSplice() {
  auto splice = std::make_unique<CTunnelSplice>();
  if (!splice->Open()) return nullptr;
  return splice;
}

}  // namespace

bool CTunnelRelay::OpenFromBrowser() {
  if (!m_toServer) m_toServer = OpenSplice();
  return m_toServer != nullptr;
}

bool CTunnelRelay::OpenToBrowser() {
  if (!m_toBrowser) m_toBrowser = OpenSplice();
  return m_toBrowser != nullptr;
}

CTunnelRelay::Pumped CTunnelRelay::PumpToBrowser(CHttpServerSocket& server, CHttpClientSocket& browser) {
  Pumped pumped;
  if (browser.HasQueuedData()) {
    server.PauseReceive();
    return pumped;
  }
  const CTunnelSplice::Wait wait = m_toBrowser->Pump(server, browser, &pumped.moved, &pumped.error);
  if (pumped.moved > 0) {
    server.Touch();
    browser.Touch();
  }
  switch (wait) {
    case CTunnelSplice::Wait::kDestination:
      server.PauseReceive();
      break;
    case CTunnelSplice::Wait::kDestinationFailed:
      pumped.destinationFailed = true;
      break;
    default:
      // The source's own notices tell of its end or failure.
      server.ResumeReceive();
      if (wait == CTunnelSplice::Wait::kSource && pumped.moved < CTunnelSplice::kBulkBytes)
        m_toBrowser.reset();
      break;
  }
  return pumped;
}

CTunnelRelay::Pumped CTunnelRelay::PumpToServer(CHttpClientSocket& browser, CHttpServerSocket& server) {
  Pumped pumped;
  if (server.QueuedBytes() > 0) {
    browser.PauseReceive();
    return pumped;
  }
  const CTunnelSplice::Wait wait = m_toServer->Pump(browser, server, &pumped.moved, &pumped.error);
  if (pumped.moved > 0) {
    server.Touch();
    browser.Touch();
  }
  switch (wait) {
    case CTunnelSplice::Wait::kDestination:
      browser.PauseReceive();
      break;
    case CTunnelSplice::Wait::kDestinationFailed:
      pumped.destinationFailed = true;
      break;
    default:
      browser.ResumeReceive();
      if (wait == CTunnelSplice::Wait::kSource && pumped.moved < CTunnelSplice::kBulkBytes)
        m_toServer.reset();
      break;
  }
  return pumped;
}

bool CTunnelRelay::End(std::string& rest) {
  if (!IsActive()) return false;
  if (m_toBrowser) m_toBrowser->Drain(rest);
  m_toBrowser.reset();
  m_toServer.reset();
  return true;
}
