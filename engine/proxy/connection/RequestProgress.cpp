/*
 * Passes a request's start, progress and end to the context, and leaves a snapshot of its record
 * with the browser socket. Start must come first: the number it gets back ties the later calls
 * together, and while that number is 0, Report and End do nothing.
 */
#include "engine/proxy/connection/RequestProgress.h"

#include <utility>

#include "engine/proxy/connection/ProxyConnectionContext.h"
#include "engine/proxy/listeners/HttpClientSocket.h"
#include "engine/proxy/records/HttpHeader.h"
#include "platform/core/Clock.h"

std::unique_ptr<CHttpHeader> CRequestProgress::SnapshotOf(const CHttpHeader& request) {
  // A record's own copy writes and reads the fields back through an archive: the fields are
  // copied as they are instead.
  auto snapshot = std::make_unique<CHttpHeader>();
  // Assigning through the base type copies only the base's fields, so the object id has to be set
  // separately.
  static_cast<HttpHeaderFields&>(*snapshot) = request;
  snapshot->m_currentChunk = {};
  snapshot->SetObjectId(request.GetObjectId());
  return snapshot;
}

void CRequestProgress::Start(const CHttpHeader& request, CHttpClientSocket& browser) {
  m_announced = m_context.RequestStarted(request, browser);
  m_reported = false;
  if (m_announced != 0) browser.SetRequestInProgress(SnapshotOf(request));
}

void CRequestProgress::Report(const CHttpHeader& request, CHttpClientSocket* browser) {
  if (m_announced == 0) return;
  const uint32_t now = tz::Tick();
  // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
  if (m_reported && now - m_lastReport < kProgressEveryMs) return;
  m_reported = true;
  m_lastReport = now;
  m_context.RequestProgress(request, m_announced);
  if (browser != nullptr) browser->SetRequestInProgress(SnapshotOf(request));
}

void CRequestProgress::End(const CHttpHeader& request, CHttpClientSocket* browser) {
  if (m_announced == 0) return;
  if (browser != nullptr) browser->SetRequestInProgress(nullptr);
  // The number is cleared before the context is called, so a second End does nothing.
  m_context.RequestEnded(request, std::exchange(m_announced, 0));
}
