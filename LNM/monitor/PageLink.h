#pragma once

#include "LNM/monitor/MonitorScope.h"

#include <cstdint>

class CEngineLink;
class CLnmMonitorApp;

// The engine link as a page that edits the engine's values sees it: the one its requests went
// out on. Once the application has replaced that link (the engine went, and may be back), what
// the page read belongs to the old connection: record ids name nothing or another record there
// and values may be stale. The page then takes no more answers and sends nothing. It keeps the
// link's number, never a pointer, so a replaced link is never touched.
class CPageLink {
 public:
  explicit CPageLink(const CLnmMonitorApp& app) : m_app(app) {}

  // The application's link in effect now becomes the page's.
  void Bind();
  // The page's link while it is the application's and open; null otherwise.
  CEngineLink* Get() const;
  // Messages that arrive now come over the page's link.
  bool IsCurrent() const;

 private:
  const CLnmMonitorApp& m_app;
  bool m_bound = false;
  uint64_t m_linkNumber = 0;
};
