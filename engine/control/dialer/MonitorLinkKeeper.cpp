/*
 * Holds at most one current link beside a list of retired ones. Open does nothing while a link
 * exists, even a failed one, so DropFailed must run first to get a replacement.
 */
#include "engine/control/dialer/MonitorLinkKeeper.h"

#include <utility>

CMonitorLinkKeeper::CMonitorLinkKeeper(HooksSource hooks) : m_hooks(std::move(hooks)) {}

CMonitorLinkKeeper::~CMonitorLinkKeeper() = default;

void CMonitorLinkKeeper::Open() {
  if (m_link) return;
  CLnmMonitorSocket::Hooks hooks = m_hooks ? m_hooks() : CLnmMonitorSocket::Hooks{};
  // Copied before hooks is moved into the link, after which its linkChanged could no longer be
  // relied on.
  const std::function<void()> changed = hooks.linkChanged;
  m_link =
      std::make_unique<CLnmMonitorSocket>(std::move(hooks), CLnmMonitorSocket::ReadAppPort(m_fallbackPort));
  // A connect that failed at once is told now.
  if (changed) changed();
}

void CMonitorLinkKeeper::DropFailed() {
  FreeRetired();
  if (!m_link || !m_link->IsFailed()) return;
  if (m_link->IsHandling()) {
    // The link's Handling guard still writes to it when the notice returns.
    m_retired.push_back(std::move(m_link));
  } else {
    m_link.reset();
  }
}

void CMonitorLinkKeeper::Close() {
  if (m_link) {
    m_link->Close();
    m_retired.push_back(std::move(m_link));
  }
  FreeRetired();
}

void CMonitorLinkKeeper::FreeRetired() {
  std::erase_if(m_retired,
                [](const std::unique_ptr<CLnmMonitorSocket>& link) { return !link->IsHandling(); });
}
