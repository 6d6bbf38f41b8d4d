#pragma once

#include "engine/proxy/connection/ProxyConnectionScope.h"

#include <cstdint>
#include <memory>

class CHttpClientSocket;
class CHttpHeader;
class CProxyConnectionContext;

// How managers hear of a browser's request: announced when it begins, its progress at most
// every kProgressEveryMs (more would only flood them during a large download), its end. The
// browser socket keeps a copy of the record for the client list to show.
//
// Used on its connection's thread only.
class CRequestProgress {
 public:
  static constexpr uint32_t kProgressEveryMs = 100;

  // A copy of the record for other threads to read: the fields as they are, without the
  // current chunk, which points into the connection thread's buffers.
  static std::unique_ptr<CHttpHeader> SnapshotOf(const CHttpHeader& request);

  explicit CRequestProgress(CProxyConnectionContext& context) : m_context(context) {}

  void Start(const CHttpHeader& request, CHttpClientSocket& browser);
  // `browser` may be null (the browser left).
  void Report(const CHttpHeader& request, CHttpClientSocket* browser);
  void End(const CHttpHeader& request, CHttpClientSocket* browser);

 private:
  CProxyConnectionContext& m_context;
  uint32_t m_announced = 0;   // the number the current request was announced under
  uint32_t m_lastReport = 0;  // tick of the last progress report
  bool m_reported = false;
};
