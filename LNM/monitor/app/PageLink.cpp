/*
 * Lets a page reach the engine only over the link it was bound to, by comparing the application's
 * count of links made with the count stored at Bind. Sends go through Get, which yields the link
 * while the counts agree and it is open; otherwise they return -1.
 */
#include "LNM/monitor/app/PageLink.h"

#include "LNM/monitor/app/LnmMonitorApp.h"
#include "LNM/monitor/link/EngineLink.h"

void CPageLink::Bind() {
  // Needed beside the number, whose starting value 0 could equal the count before any link was
  // made.
  m_bound = true;
  m_linkNumber = m_app.LinksMade();
}

bool CPageLink::IsCurrent() const {
  return m_bound && m_app.LinksMade() == m_linkNumber && m_app.EngineLink();
}

bool CPageLink::AppLinkConnected() const {
  const CEngineLink* now = m_app.EngineLink();
  return now != nullptr && now->IsConnected();
}

CEngineLink* CPageLink::Get() const {
  if (!IsCurrent()) return nullptr;
  CEngineLink* link = m_app.EngineLink();
  // A closed link can still be the current one, so IsCurrent alone does not permit sending.
  return link->IsClosed() ? nullptr : link;
}

int CPageLink::Send(std::string_view payload) {
  CEngineLink* link = Get();
  return link ? link->Send(payload) : -1;
}

int CPageLink::SendCode(int32_t code) {
  CEngineLink* link = Get();
  return link ? link->SendCode(code) : -1;
}

int CPageLink::RequestSetting(int32_t code, bool numeric, std::string_view name) {
  CEngineLink* link = Get();
  return link ? link->RequestSetting(code, numeric, name) : -1;
}

int CPageLink::SendSetting(int32_t code, std::string_view name, int32_t number) {
  CEngineLink* link = Get();
  return link ? link->SendSetting(code, name, number) : -1;
}

int CPageLink::SendSetting(int32_t code, std::string_view name, std::string_view text) {
  CEngineLink* link = Get();
  return link ? link->SendSetting(code, name, text) : -1;
}

int CPageLink::SendObjectMessage(const CTzObject& record, int32_t code) {
  CEngineLink* link = Get();
  return link ? link->SendObjectMessage(record, code) : -1;
}

size_t CPageLink::QueuedFrames() const {
  const CEngineLink* link = Get();
  return link ? link->QueuedFrames() : 0;
}
