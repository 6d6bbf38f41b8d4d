#include "engine/proxy/clients/ClientMessageAnnouncer.h"

#include <utility>

#include "common/records/ObjectMessage.h"

CClientMessageAnnouncer::CClientMessageAnnouncer(Queue queue) : m_queue(std::move(queue)) {}

void CClientMessageAnnouncer::AnnounceClientAdded(const CClientConnection& client) {
  if (m_queue) m_queue(kCodeAdded, CObjectMessage::Build(kCodeAdded, client, '+'));
}

void CClientMessageAnnouncer::AnnounceClientRemoved(const CClientConnection& client) {
  if (m_queue) m_queue(kCodeRemoved, CObjectMessage::Build(kCodeRemoved, client, '-'));
}

void CClientMessageAnnouncer::AnnounceClientChanged(const CClientConnection& client) {
  if (m_queue) m_queue(kCodeChanged, CObjectMessage::Build(kCodeChanged, client, '+'));
}
