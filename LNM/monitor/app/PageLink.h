#pragma once

#include "LNM/monitor/app/MonitorAppScope.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

class CEngineLink;
class CLnmMonitorApp;
class CTzObject;

// The engine link as a page that edits the engine's values sees it: the one its requests went
// out on. Once the application has replaced that link (the engine went, and may be back), what
// the page read belongs to the old connection: record ids name nothing or another record there
// and values may be stale. The page then takes no more answers and sends nothing. It keeps the
// link's number, never a pointer, so a replaced link is never touched.
//
// It is the pages' one way to the engine: they never hold the socket itself.
class CPageLink {
 public:
  explicit CPageLink(const CLnmMonitorApp& app) : m_app(app) {}

  // The application's link in effect now becomes the page's.
  void Bind();
  // The page's link is the application's and open: what the page sends goes out.
  bool IsOpen() const { return Get() != nullptr; }
  // Messages that arrive now come over the page's link.
  bool IsCurrent() const;
  // The application's link in effect now has connected, whether or not it is the page's.
  bool AppLinkConnected() const;

  // As the engine link's own sends, over the page's link: -1, with nothing sent, while it is
  // not open.
  int Send(std::string_view payload);
  int SendCode(int32_t code);
  int RequestSetting(int32_t code, bool numeric, std::string_view name);
  int SendSetting(int32_t code, std::string_view name, int32_t number);
  int SendSetting(int32_t code, std::string_view name, std::string_view text);
  int SendObjectMessage(const CTzObject& record, int32_t code);
  // Frames written on the page's link and not yet wholly sent; 0 while it is not open.
  size_t QueuedFrames() const;

 private:
  // The page's link while it is the application's and open; null otherwise.
  CEngineLink* Get() const;

  const CLnmMonitorApp& m_app;
  bool m_bound = false;
  uint64_t m_linkNumber = 0;
};
