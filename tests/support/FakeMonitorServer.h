#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LNM/shared/DunPerf.h"
#include "LNM/shared/TzInformation.h"
#include "common/net/ConfigClientSocket.h"
#include "common/net/ConfigListenSocket.h"
#include "common/net/ConfigServerOwner.h"
#include "common/records/ObjectMessage.h"

// A link engine as far as a monitor can tell, on 127.0.0.1 and the test's own thread (whose
// event loop must run): it greets, answers the plain requests, pushes notices, and can refuse,
// stall, close or send frames cut anywhere.
class FakeMonitorServer : public CConfigServerOwner {
 public:
  // The greeting's values in the order they go out: 2002, 2003, 2007, 2008, 2010, 2015,
  // 2011, 2014.
  static constexpr std::array<int, 8> kGreetingCodes = {2002, 2003, 2007, 2008, 2010, 2015, 2011, 2014};

  explicit FakeMonitorServer(unsigned port = 0, const std::string& address = "127.0.0.1")
      : m_server(*this, address, port) {}

  bool IsListening() const { return m_server.IsListening(); }
  unsigned Port() const { return m_server.Port(); }

  // Behaviour.
  bool refuse = false;            // every peer closed at once
  bool greet = true;              // the eight notices on the first writable report
  bool answerStatus = true;       // 1001 -> 2001, 1005 -> 2006
  bool answerStatistics = true;   // 1004 -> 2005 with `perf`
  bool answerInformation = true;  // 2013 -> 2013 with `information`
  std::array<int, 8> greeting = {0, 0, 0, 0, 0, 1, 0, 0};
  int32_t status = 2;
  std::string connectionName;
  CDunPerf perf;
  CTzInformation information;
  // Called with each received payload after it was noted (may send).
  std::function<void(CConfigClientSocket&, const std::string&)> onMessage;

  // Every payload received so far as text (up to its zero byte), oldest first.
  const std::vector<std::string>& Received() const { return m_received; }
  size_t CountOf(const std::string& text) const {
    size_t n = 0;
    for (const std::string& got : m_received) n += got == text ? 1 : 0;
    return n;
  }
  // The same payloads whole, zero bytes and record bytes included.
  const std::vector<std::string>& Payloads() const { return m_payloads; }
  void ClearReceived() {
    m_received.clear();
    m_payloads.clear();
  }
  int Accepted() const { return m_accepted; }
  size_t Clients() const { return m_server.ClientCount(); }

  // To every connection.
  void Push(const std::string& text) { m_server.BroadcastText(text); }
  void PushPayload(const std::string& payload) { m_server.Broadcast(payload); }
  void PushObject(const CTzObject& record, int code) { m_server.BroadcastObject(record, code); }
  // Bytes as they stand, no framing (cut frames, a zero length).
  void PushRaw(const std::string& bytes) {
    m_server.ForEachClient([&](CConfigClientSocket& client) {
      ::send(client.Handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    });
  }
  void CloseAll() {
    m_server.ForEachClient([](CConfigClientSocket& client) { client.CloseLater(0); });
  }

  static std::string Frame(const std::string& payload) {
    const auto n = static_cast<uint32_t>(payload.size());
    std::string frame{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                      static_cast<char>(n >> 24)};
    return frame + payload;
  }

  bool AdmitPeer(CConfigClientSocket&, const std::string&) override {
    ++m_accepted;
    return !refuse;
  }
  bool MayReceiveBroadcast(const CConfigClientSocket&) override { return true; }
  void OnFirstWritable(CConfigClientSocket& client) override {
    if (!greet) return;
    for (size_t i = 0; i < kGreetingCodes.size(); ++i) {
      client.Send(Text(std::to_string(kGreetingCodes[i]) + " 1 + " + std::to_string(greeting[i])));
    }
  }
  void OnMessage(CConfigClientSocket& from, std::string_view payload) override {
    const std::string text(payload.data(), strnlen(payload.data(), payload.size()));
    m_received.push_back(text);
    m_payloads.emplace_back(payload);
    if (text == "1001" && answerStatus) from.Send(Text("2001 1 + " + std::to_string(status)));
    if (text == "1005" && answerStatus) from.Send(Text("2006 0 + " + connectionName));
    if (text == "1004" && answerStatistics) from.Send(CObjectMessage::Build(2005, perf));
    if (text == "2013" && answerInformation) from.Send(CObjectMessage::Build(2013, information));
    if (onMessage) onMessage(from, text);
  }

  static std::string Text(const std::string& text) { return text + std::string(1, '\0'); }

 private:
  CConfigListenSocket m_server;
  std::vector<std::string> m_received;
  std::vector<std::string> m_payloads;
  int m_accepted = 0;
};
