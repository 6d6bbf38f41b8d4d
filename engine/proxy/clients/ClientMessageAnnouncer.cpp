/*
 * Turns each client notice into a coded object message and hands it to the queue, provided Wanted
 * finds a queue and no listener check that says no.
 */
#include "engine/proxy/clients/ClientMessageAnnouncer.h"

#include <utility>

#include "common/records/ObjectMessage.h"

CClientMessageAnnouncer::CClientMessageAnnouncer(Queue queue, Listened listened)
    : m_queue(std::move(queue)), m_listened(std::move(listened)) {}

void CClientMessageAnnouncer::AnnounceClientAdded(const CClientConnection& client) {
  // Wanted comes first, so an empty queue is not called.
  if (Wanted()) m_queue(kCodeAdded, CObjectMessage::Build(kCodeAdded, client, '+'));
}

void CClientMessageAnnouncer::AnnounceClientRemoved(const CClientConnection& client) {
  if (Wanted()) m_queue(kCodeRemoved, CObjectMessage::Build(kCodeRemoved, client, '-'));
}

void CClientMessageAnnouncer::AnnounceClientChanged(const CClientConnection& client) {
  if (Wanted()) m_queue(kCodeChanged, CObjectMessage::Build(kCodeChanged, client, '+'));
}
