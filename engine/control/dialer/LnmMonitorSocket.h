#pragma once

#include "engine/control/dialer/ControlDialerScope.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/net/FrameReader.h"
#include "common/net/FrameWriter.h"
#include "common/net/ManagedSocket.h"

class CMenuItemList;

// Where the link monitor publishes the port of its tray-menu extension server.
inline constexpr char kLinkwatchSetupKey[] = "Software\\Brambleworks\\Linkwatch\\Setup";
inline constexpr char kLinkwatchAppPort[] = "AppPort";

// The engine's client of the link monitor's tray-menu extension: it connects to the
// monitor on 127.0.0.1, names itself, answers the monitor's requests for the engine's
// tray-menu rows and passes on the rows the user chose there.
//
// It lives on the engine thread and is used only there. A link that fails (the connect, a
// close, a bad frame, a send error) stays failed: the application replaces it with a new
// one on its next timer tick, which is how it finds a monitor that starts, restarts or
// moves to another port. The application owns it; the shut-down sweep only closes it.
//
// Nothing that a request asks for runs inside its receive notice except building and
// sending the rows: a chosen row is handed to the owner (runCommand), which runs it from a
// queued call, so a prompt that the row opens never runs a nested loop on top of this
// socket's own handler.
class CLnmMonitorSocket : public CManagedSocket {
 public:
  static constexpr unsigned kDefaultAppPort = 712;
  // A monitor that never reads is dropped once this much waits for it.
  static constexpr size_t kMaxQueuedBytes = CFrameWriter::kMaxQueuedBytes;

  struct Hooks {
    // The name the link gives itself ("Corvantile").
    std::string name;
    // The link was connected, or failed.
    std::function<void()> linkChanged;
    // The engine's tray-menu rows as they are at this moment.
    std::function<void(CMenuItemList&)> buildMenu;
    // The monitor's user chose the row with this command id (not checked here against the
    // rows: the owner checks it when the command runs).
    std::function<void(int32_t commandId)> runCommand;
  };

  // The monitor's port from the user hive's AppPort; `fallback` when the value is missing,
  // not a number, or outside 1..65535.
  static unsigned ReadAppPort(unsigned fallback = kDefaultAppPort);

  // Starts connecting to 127.0.0.1:`port` at once. A failure on the way marks the link
  // failed; the hooks are not called from here (the owner looks at the new link itself).
  CLnmMonitorSocket(Hooks hooks, unsigned port, CLiveSocketList& list = CLiveSocketList::Managed());
  // Closes the connection; calls no hook.
  ~CLnmMonitorSocket() override;

  // Connected and not failed.
  bool IsConnected() const { return m_connected && !m_failed; }
  bool IsFailed() const { return m_failed; }
  // One of its notices is being handled: it must not be freed now.
  bool IsHandling() const { return m_handling > 0; }
  unsigned Port() const { return m_port; }
  // Bytes of frames not yet complete that the reader holds.
  size_t HeldBytes() const { return m_reader.HeldBytes(); }

  // Frames and sends the payload, or queues it until the connection is writable (before
  // the first writable report, and while a send would block). Returns its length, or -1
  // when the link is failed, the payload is empty or too long, or the send failed (the
  // link is then failed).
  int Send(std::string_view payload);
  // A text with its terminating zero.
  int SendText(std::string_view text);

  // The shut-down sweep: closes the connection; the application still owns and frees it.
  void CloseAndDelete() override;

  void OnConnect(int error) override;
  void OnSend(int error) override;
  void OnReceive(int error) override;
  void OnClose(int error) override;

 private:
  // Keeps IsHandling set for the time of a notice.
  class Handling {
   public:
    explicit Handling(CLnmMonitorSocket& link) : m_link(link) { ++m_link.m_handling; }
    ~Handling() { --m_link.m_handling; }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

   private:
    CLnmMonitorSocket& m_link;
  };

  void HandleRequest(std::string_view payload);
  void SendMenu();
  // Writes the queue; false on an error other than would-block and reset.
  bool Flush();
  void DiscardQueue();
  // Closes and marks the link failed; tells the owner unless still in the constructor.
  void Fail(int error);
  void Changed();

  Hooks m_hooks;
  const unsigned m_port;
  bool m_constructing = true;
  int m_handling = 0;
  bool m_connected = false;
  bool m_failed = false;
  bool m_writable = false;      // the first writable report came (the "connected event")
  bool m_waitWritable = false;  // a send would have blocked: the next writable report flushes
  bool m_receiving = false;
  bool m_receiveDeferred = false;
  CFrameWriter m_writer;
  CFrameReader m_reader;
};
