#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryAppBase.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "TzOrrery/session/TzView.h"
#include "common/client/TzMessage.h"
#include "common/records/VersionText.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace orrery_test {

using namespace std::chrono_literals;

// Runs the thread's events until `done` or the time is up; true when done, asked after every
// round of events. PumpFor runs them for a while (to show that something does not happen).
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  return testsupport::PumpUntilFirst(done, limit);
}
using testsupport::PumpFor;

// Runs the session's connect and login to their end: what they ended with (1 when a quit
// came), or -1 when they had not ended within `limit` (the wait is then cancelled).
inline int ConnectAndWait(CTzMachine& session, std::chrono::milliseconds limit = 80s) {
  int result = -1;
  session.StartConnection([&result](int quit) { result = quit; });
  if (!PumpUntil([&result] { return result != -1; }, limit)) session.CancelWait();
  return result;
}

inline std::string Frame(const std::string& payload) {
  std::string frame;
  for (int i = 0; i < 4; ++i) frame += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
  return frame + payload;
}

inline std::string Text(const std::string& text) {
  return text + '\0';
}

// A machine folder and a user folder of the test's own, so the hives are scratch ones.
class ScratchHive {
 public:
  ScratchHive() : m_home("tz-orrery", {false, false}) {}
  const std::string& Root() const { return m_home.Path(); }

 private:
  testsupport::TempHome m_home;
};

// Every message box the code under test shows.
class BoxRecorder {
 public:
  struct Box {
    std::string text;
    unsigned type;
    std::string caption;
  };
  BoxRecorder() {
    tz::SetMessageBoxHandler([this](const std::string& text, const std::string& caption, unsigned type) {
      // Every box of the manager, a check's refusal too, carries the program's caption.
      EXPECT_EQ(caption, tz::LoadString(orrery_strings::kAppName)) << text;
      boxes.push_back(Box{text, type, caption});
      if (onBox) onBox();
      return static_cast<int>(tz::kIdOk);
    });
  }
  ~BoxRecorder() { tz::SetMessageBoxHandler(nullptr); }
  size_t Count(const std::string& text) const {
    size_t count = 0;
    for (const Box& box : boxes) count += box.text == text ? 1 : 0;
    return count;
  }
  std::vector<Box> boxes;
  std::function<void()> onBox;  // runs inside the box, as its modal loop would
};

// Stands in for the tree view: hands every received message to the session's nodes, and
// records the hints that the nodes raise.
class HintRecorder : public CTzView {
 public:
  struct Hint {
    int32_t hint;
    std::string name;
    std::string value;
    uint32_t recordId;
  };
  HintRecorder(CTzOrreryDoc& document, CTzMachine*& session) : m_document(document), m_session(session) {
    m_document.AddView(this);
  }
  ~HintRecorder() override { m_document.RemoveView(this); }
  void OnUpdate(CTzView*, int32_t hint, const TzHintObject& object) override {
    if (hint == 100) {
      ++messages;
      if (object.message != nullptr) codes.push_back(object.message->GetCode());
      if (m_session != nullptr && object.message != nullptr) {
        m_session->HandToNodes(*object.message);
      }
      return;
    }
    Hint seen{hint, "", "", 0};
    if (object.message != nullptr) {
      seen.name = object.message->GetName();
      seen.value = object.message->GetValue();
    }
    if (object.record != nullptr) seen.recordId = object.record->GetObjectId();
    hints.push_back(seen);
  }
  size_t Count(int32_t hint) const {
    size_t count = 0;
    for (const Hint& seen : hints) count += seen.hint == hint ? 1 : 0;
    return count;
  }
  size_t CountCode(int32_t code) const {
    size_t count = 0;
    for (int32_t seen : codes) count += seen == code ? 1 : 0;
    return count;
  }
  std::vector<Hint> hints;
  std::vector<int32_t> codes;
  int messages = 0;

 private:
  CTzOrreryDoc& m_document;
  CTzMachine*& m_session;
};

// A socket listening on 127.0.0.1 at a free port (`flags` added to its type); the port in
// `port`.
inline int ListenOnLoopback(int flags, unsigned* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  for (int attempt = 0; attempt < 20; ++attempt) {
    *port = static_cast<unsigned>(testsupport::FreeLoopbackPort());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(*port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
  }
  ::listen(fd, 4);
  return fd;
}

// An engine played by the test: listens on 127.0.0.1, takes one connection, collects the
// frames it receives and answers as the test says. Its sockets are watched by the thread's
// event loop, so it answers inside the manager's waits as a real engine would.
class ScriptedPeer {
 public:
  ScriptedPeer() {
    m_listen = ListenOnLoopback(SOCK_NONBLOCK, &m_port);
    m_listenNotifier = std::make_unique<QSocketNotifier>(m_listen, QSocketNotifier::Read);
    QObject::connect(m_listenNotifier.get(), &QSocketNotifier::activated, [this] { Accept(); });
  }
  ~ScriptedPeer() {
    m_notifier.reset();
    m_listenNotifier.reset();
    if (m_fd >= 0) ::close(m_fd);
    ::close(m_listen);
  }
  unsigned Port() const { return m_port; }
  bool Connected() const { return m_fd >= 0; }
  bool Ended() const { return m_ended; }

  void SendRaw(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }
  void SendFrame(const std::string& payload) { SendRaw(Frame(payload)); }
  void SendText(const std::string& text) { SendFrame(Text(text)); }
  // Stops reading, so that the manager's sends back up.
  void StopReading() {
    if (m_notifier) m_notifier->setEnabled(false);
  }
  void ResumeReading() {
    if (m_notifier) {
      m_notifier->setEnabled(true);
      Read();
    }
  }
  // Safe from inside onFrame: the notifier goes from the event loop.
  void Close() {
    if (m_notifier) {
      m_notifier->setEnabled(false);
      m_notifier.release()->deleteLater();
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  size_t CountFrame(const std::string& payload) const {
    size_t count = 0;
    for (const std::string& frame : frames) count += frame == payload ? 1 : 0;
    return count;
  }

  std::vector<std::string> frames;  // payloads received, in order
  size_t bytesReceived = 0;
  std::function<void(ScriptedPeer&, const std::string& payload)> onFrame;

 private:
  void Accept() {
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0 || m_fd >= 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    // Blocking sends keep the script simple; reads stay non-blocking.
    m_fd = fd;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Read(); });
  }
  void Read() {
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (got == 0) {
        m_ended = true;
        m_notifier->setEnabled(false);
        return;
      }
      if (got < 0) return;
      bytesReceived += static_cast<size_t>(got);
      m_bytes.append(buffer, static_cast<size_t>(got));
      while (m_bytes.size() >= 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(m_bytes.data());
        const uint32_t length = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        if (m_bytes.size() - 4 < length) break;
        std::string payload = m_bytes.substr(4, length);
        m_bytes.erase(0, 4 + static_cast<size_t>(length));
        frames.push_back(payload);
        if (onFrame) onFrame(*this, payload);
        if (m_fd < 0) return;
      }
    }
  }

  int m_listen = -1;
  int m_fd = -1;
  unsigned m_port = 0;
  bool m_ended = false;
  std::string m_bytes;
  std::unique_ptr<QSocketNotifier> m_listenNotifier;
  std::unique_ptr<QSocketNotifier> m_notifier;
};

// The node of `type` below `node` (with `captionId`, when not 0), depth first.
inline CTzMachineItem* FindNode(CTzMachineItem& node, int32_t type, uint32_t captionId = 0) {
  if (node.GetType() == type && (captionId == 0 || node.GetCaptionId() == captionId)) return &node;
  for (size_t i = 0; i < node.GetChildCount(); ++i) {
    if (CTzMachineItem* found = FindNode(*node.GetChild(i), type, captionId)) return found;
  }
  return nullptr;
}

// An engine that answers every login with `result` (1 accepted, 0 refused).
inline void AnswerLogins(ScriptedPeer& engine, int result = 1) {
  engine.onFrame = [result](ScriptedPeer& peer, const std::string& payload) {
    if (payload == Text("67")) peer.SendText("36 1 + " + std::to_string(result) + " " + GetVersionText());
  };
}

// The manager's application with one saved engine on 127.0.0.1 at `port`.
inline void SaveEngine(CTzOrreryAppBase& app, unsigned port, const std::string& userId = "",
                       const std::string& password = "") {
  SavedServers servers;
  servers.names = {"127.0.0.1"};
  servers.ports = {static_cast<int32_t>(port)};
  servers.userIds = {userId};
  servers.passwords = {password};
  app.Settings().WriteServers(servers);
  app.SetCurrentPassword(password);
}

}  // namespace orrery_test
