#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FrameBuffer.h"
#include "tests/support/FreePort.h"

// The link engine host, run as a user runs it, in the middle of a dial that never ends by
// itself: its dial-up stand-in reports a dialing state and then holds the line until it is
// hung up. Asked to stop, such an engine cannot shut down at once: it waits for the dial
// and, after a while, ends without it.
//
// The machine folder (TZ_MACHINE_DIR) and the namespace are the test's; `scratch` takes the
// stand-ins that keep the sharing plug-in beside the host off this machine's network.
class DialingLinkEngine {
 public:
  DialingLinkEngine(const std::string& program, const std::string& machineDir, const std::string& scratch) {
    using namespace std::chrono_literals;
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    ::setenv("TZ_ICS_NFT", (scratch + "/nft").c_str(), 1);
    ::setenv("TZ_ICS_PROC", (scratch + "/proc").c_str(), 1);
    std::filesystem::create_directories(scratch + "/proc/sys/net/ipv4");
    std::ofstream(scratch + "/proc/sys/net/ipv4/ip_forward") << "0\n";
    std::filesystem::create_directories(machineDir);
    std::ofstream(machineDir + "/Ras.script") << "[entry Office ISP]\nuser = jo\ndial = 0 1 17 hold\n";
    const unsigned port = static_cast<unsigned>(testsupport::FreeLoopbackPort());
    tz::Registry::SetDword(tz::RegRoot::kUsers, ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\Setup",
                           "Port", port);

    m_process = std::make_unique<ChildProcess>(std::vector<std::string>{program});
    if (!m_process->WaitForLine("LNM running", 60s)) return;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) return;
    m_frames.SetFd(m_fd);
    // Connect, as a monitor on this computer asks for it, until the dialer reports the dial;
    // a request the engine did not take yet is asked again.
    std::vector<std::string> frames;
    for (int attempt = 0; attempt < 10 && !m_dialing; ++attempt) {
      const std::string payload = std::string("1002") + '\0';
      std::string frame(4, '\0');
      frame[0] = static_cast<char>(payload.size());
      frame += payload;
      if (::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
        return;
      const auto deadline = std::chrono::steady_clock::now() + 3s;
      while (!m_dialing && !m_frames.Ended() && std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{m_fd, POLLIN, 0};
        ::poll(&waiting, 1, 100);
        m_frames.Take(frames, SIZE_MAX);
        for (const std::string& got : frames)
          if (got.rfind("2004 ", 0) == 0) m_dialing = true;
        frames.clear();
      }
    }
  }
  ~DialingLinkEngine() {
    if (m_fd >= 0) ::close(m_fd);
  }
  DialingLinkEngine(const DialingLinkEngine&) = delete;
  DialingLinkEngine& operator=(const DialingLinkEngine&) = delete;

  // Running, and its dialer has reported the dial that holds the line.
  bool Dialing() const { return m_dialing; }
  ChildProcess& Process() { return *m_process; }

 private:
  std::unique_ptr<ChildProcess> m_process;
  int m_fd = -1;
  FrameBuffer m_frames;
  bool m_dialing = false;
};
