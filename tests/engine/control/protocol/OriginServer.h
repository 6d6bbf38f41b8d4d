#pragma once

// The far end of the proxy road for tests through the engine: the shared loopback origin
// server, and browsers that run on their own threads while the test pumps the engine.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/control/protocol/ProtocolTestSupport.h"
#include "tests/support/LoopbackOrigin.h"

namespace protocoltest {

// The origin server of every test through the engine.
using testsupport::LoopbackOrigin;

// A browser on its own thread; the test pumps the engine while it waits for the result.
inline std::future<std::string> BrowseAsync(int32_t port, std::string request) {
  return std::async(std::launch::async, [port, request] { return Browse(port, request); });
}

inline bool IsReady(const std::future<std::string>& result) {
  return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

inline std::string ProxyGet(const std::string& hostPort, const std::string& path = "/page.html") {
  return "GET http://" + hostPort + path + " HTTP/1.0\r\nHost: " + hostPort + "\r\n\r\n";
}

}  // namespace protocoltest
