#pragma once

#include "LNM/core/LnmCoreScope.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "LNM/core/LnmSettings.h"

class CDunPerf;
class CLnmEngineApp;
class CTzObject;

// Where a request's answers go: the monitor that asked, or every monitor of the socket it
// came through. The listening socket gives one for each request it hands on.
class IMonitorReplies {
 public:
  // To the monitor that asked.
  virtual void SendText(const std::string& text) = 0;
  virtual void SendPayload(std::string_view payload) = 0;
  virtual void SendObject(const CTzObject& record, int code) = 0;
  // To every monitor of the socket.
  virtual void BroadcastObject(const CTzObject& record, int code) = 0;
  virtual void BroadcastDeletion(int code, uint32_t id, std::string_view className) = 0;
  // The link statistics counted from the socket's baseline.
  virtual CDunPerf LinkStatistics() = 0;

 protected:
  ~IMonitorReplies() = default;
};

// What the link engine does with each request of the monitor protocol, and who may make it:
// one handler a request code, with the right a remote monitor needs, in one table. It holds
// no state of its own and knows no socket: what it answers goes through IMonitorReplies.
//
// Everything runs on the engine thread.
class CMonitorRequests {
 public:
  explicit CMonitorRequests(CLnmEngineApp& app) : m_app(app) {}

  // Whether a monitor may make the request now: a local one every request, a remote one what
  // the matching Allow value permits and never the engine's stop. Codes without a handler
  // are allowed, and then do nothing.
  bool MayRequest(int code, bool local) const;
  // Carries the request out; a code without a handler is ignored.
  void Handle(int code, const std::string& argument, std::string_view payload, IMonitorReplies& replies);

 private:
  struct Request {
    const std::string& argument;
    std::string_view payload;
    IMonitorReplies& replies;
  };
  // Who may make a request besides a local monitor.
  enum class Remote { kAnyone, kNobody, kWithRight };
  struct Handler {
    int code;
    Remote remote;
    LnmSetup right;  // for Remote::kWithRight
    void (CMonitorRequests::*handle)(const Request&);
  };
  static const Handler* Find(int code);

  void GetSetupValue(const Request& request);
  void SetSetupValue(const Request& request);
  void ListRanges(const Request& request);
  void AddRange(const Request& request);
  void ChangeRange(const Request& request);
  void RemoveRange(const Request& request);
  void QuitEngine(const Request& request);
  void ListPhoneBook(const Request& request);
  void GetDialEntry(const Request& request);
  void SetDialEntry(const Request& request);
  void GetDialValue(const Request& request);
  void SetDialValue(const Request& request);
  void GetStatus(const Request& request);
  void Connect(const Request& request);
  void Disconnect(const Request& request);
  void GetLinkStatistics(const Request& request);
  void GetConnectionName(const Request& request);
  void LanTestEcho(const Request& request);
  void GetIcsConfiguration(const Request& request);
  void SetIcsConfiguration(const Request& request);
  void GetInformation(const Request& request);

  // The phone book's entry names; false, with the reason in `why` (when given), when it
  // cannot be read.
  bool ReadPhoneBook(std::vector<std::string>* names, std::string* why) const;
  void SendDialEntry(IMonitorReplies& to);
  void SendNotice(IMonitorReplies& to, int code, const std::string& value);

  CLnmEngineApp& m_app;
};
