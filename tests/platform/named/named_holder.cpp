// Holds a named object for the tests of another process:
//   platform_named_holder mutex NAME    prints "ready" (or "exists" when another holds it)
//   platform_named_holder window CLASS  prints "ready", then "request <text>" per request
// and then waits until it is killed, its parent dies, or a minute has passed.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/named/NamedMutex.h"
#include "platform/named/WindowMarker.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s mutex|window NAME\n", argv[0]);
    return 2;
  }
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::string kind = argv[1];
  const std::string name = argv[2];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  if (kind == "mutex") {
    tz::NamedMutex mutex = tz::NamedMutex::Create(name);
    std::printf("%s\n", mutex.Held() ? "ready" : mutex.AlreadyExisted() ? "exists" : "error");
    std::fflush(stdout);
    while (std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
  }
  std::unique_ptr<tz::WindowMarker> marker = tz::WindowMarker::Create(name);
  std::printf("%s\n", marker ? "ready" : "exists");
  std::fflush(stdout);
  if (!marker) return 1;
  marker->SetRequestHandler([](const std::string& request) {
    std::printf("request %s\n", request.c_str());
    std::fflush(stdout);
  });
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{marker->Fd(), POLLIN, 0};
    if (poll(&entry, 1, 100) > 0) marker->ProcessPending();
  }
  return 0;
}
