/*
 * Ties a page to one engine connection by number: bound at 3, it gets no link once the application
 * counts 4.
 */
#include "LNM/monitor/PageLink.h"

#include "LNM/monitor/LnmMonitorApp.h"

void CPageLink::Bind() {
  m_bound = true;
  m_linkNumber = m_app.LinksMade();
}

bool CPageLink::IsCurrent() const {
  return m_bound && m_app.LinksMade() == m_linkNumber && m_app.EngineLink();
}

CEngineLink* CPageLink::Get() const {
  if (!IsCurrent()) return nullptr;
  CEngineLink* link = m_app.EngineLink();
  return link->IsClosed() ? nullptr : link;
}
