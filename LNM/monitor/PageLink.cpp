#include "LNM/monitor/PageLink.h"

#include "LNM/monitor/LnmMonitorApp.h"

void CPageLink::Bind() {
  const CLnmMonitorApp* app = CLnmMonitorApp::Current();
  m_bound = app != nullptr;
  m_linkNumber = app ? app->LinksMade() : 0;
}

bool CPageLink::IsCurrent() const {
  const CLnmMonitorApp* app = CLnmMonitorApp::Current();
  return m_bound && app && app->LinksMade() == m_linkNumber && app->EngineLink();
}

CEngineLink* CPageLink::Get() const {
  if (!IsCurrent()) return nullptr;
  CEngineLink* link = CLnmMonitorApp::Current()->EngineLink();
  return link->IsClosed() ? nullptr : link;
}
