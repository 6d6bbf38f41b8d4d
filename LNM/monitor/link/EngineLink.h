#pragma once

#include "LNM/monitor/link/MonitorLinkScope.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include <QObject>

#include "common/client/TzSocket.h"

class CTzObject;

// What the engine link tells the monitor.
class CEngineLinkOwner {
 public:
  virtual ~CEngineLinkOwner() = default;
  virtual void OnLinkConnected(class CEngineLink& link) = 0;
  virtual void OnLinkLost(CEngineLink& link) = 0;
  virtual void OnLinkMessage(CEngineLink& link, CTzMessage& message) = 0;
};

// The monitor's one connection to the link engine: the manager's client socket, silent
// (the monitor shows the state in its icon instead of boxes), with an address that may be a
// host name. A name is looked up without blocking; what is sent meanwhile waits, and a
// lookup that finds no IPv4 address fails the connect like a refused one.
//
// The owner may drop the link from a tick that runs inside one of the link's own handlers
// (a message pump there); InHandler tells it to keep the object until that handler is over.
class CEngineLink : public CTzSocketOwner {
 public:
  CEngineLink(CEngineLinkOwner& owner, const std::string& address, unsigned port);
  ~CEngineLink() override;
  CEngineLink(const CEngineLink&) = delete;
  CEngineLink& operator=(const CEngineLink&) = delete;

  // As CTzSocket's: the payload's length, -1 when the link has failed or the send did.
  int Send(std::string_view payload);
  int SendText(std::string_view text);
  int SendCode(int32_t code);
  int RequestSetting(int32_t code, bool numeric, std::string_view name);
  int SendSetting(int32_t code, std::string_view name, int32_t number);
  int SendSetting(int32_t code, std::string_view name, std::string_view text);
  int SendObjectMessage(const CTzObject& record, int32_t code);

  // The connect failed, or the connection was lost or closed.
  bool IsClosed() const;
  bool IsConnected() const { return m_connected && !IsClosed(); }
  // Bytes written and not yet sent, length prefixes included (a name still being looked up
  // holds them here).
  size_t QueuedBytes() const;
  // Frames written and not yet wholly sent, those waiting for the name included.
  size_t QueuedFrames() const;
  bool InHandler() const { return m_handlerDepth > 0; }
  const std::string& Address() const { return m_address; }
  unsigned Port() const { return m_port; }
  CTzSocket* Socket() const { return m_socket.get(); }

  void CloseLink();

  void OnSocketMessage(CTzMessage& message) override;
  void OnSocketConnected() override;
  void OnSocketLost() override;
  bool WarnsOnLoss() const override { return false; }

 private:
  void Open(const std::string& dotted);
  void Fail();

  CEngineLinkOwner& m_owner;
  std::string m_address;
  unsigned m_port;
  std::unique_ptr<CTzSocket> m_socket;
  std::unique_ptr<QObject> m_lookupContext;  // deleting it drops a lookup's late answer
  int m_lookupId = -1;
  std::deque<std::string> m_pending;  // payloads sent while the name was looked up
  bool m_failed = false;
  bool m_connected = false;
  bool m_lostReported = false;
  int m_handlerDepth = 0;
};
