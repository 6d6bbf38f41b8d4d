#pragma once

#include "engine/control/dialer/ControlDialerScope.h"

#include <functional>
#include <memory>
#include <vector>

#include "engine/control/dialer/LnmMonitorSocket.h"

// Keeps the engine's link to the link monitor: makes one when there is none, replaces one
// that failed, and closes it at shut-down. A link that failed while one of its notices was
// being handled cannot be freed then: it waits among the retired links until it may go.
//
// Engine thread only.
class CMonitorLinkKeeper {
 public:
  // The hooks of each new link, asked for when the link is made.
  using HooksSource = std::function<CLnmMonitorSocket::Hooks()>;

  explicit CMonitorLinkKeeper(HooksSource hooks);
  ~CMonitorLinkKeeper();
  CMonitorLinkKeeper(const CMonitorLinkKeeper&) = delete;
  CMonitorLinkKeeper& operator=(const CMonitorLinkKeeper&) = delete;

  // Makes a link to the monitor's published port when there is none; a new link reports
  // nothing while it is being made, so its hooks' linkChanged is called once it exists.
  void Open();
  // Frees the retired links that may go, and takes a failed link away (Open makes the next).
  void DropFailed();
  // Closes the link; it and the retired links go as soon as none of them is handling a
  // notice (the rest go with the keeper).
  void Close();

  bool HasLink() const { return m_link != nullptr; }
  bool IsConnected() const { return m_link && m_link->IsConnected(); }
  CLnmMonitorSocket* Link() const { return m_link.get(); }
  // Links closed or failed that are still handling a notice.
  size_t RetiredCount() const { return m_retired.size(); }

  // The port tried when the user hive names none (712).
  void SetFallbackPort(unsigned port) { m_fallbackPort = port; }

 private:
  void FreeRetired();

  HooksSource m_hooks;
  unsigned m_fallbackPort = CLnmMonitorSocket::kDefaultAppPort;
  std::unique_ptr<CLnmMonitorSocket> m_link;
  std::vector<std::unique_ptr<CLnmMonitorSocket>> m_retired;
};
