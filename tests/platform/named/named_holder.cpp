// Holds a named object for the tests of another process:
//   platform_named_holder mutex NAME    prints "ready" (or "exists" when another holds it)
//   platform_named_holder window CLASS  prints "ready", then "request <text>" per request
// and then waits until it is killed, its parent dies, or a minute has passed. Or checks one:
//   platform_named_holder probe NAME ERRNO  with every connect of this process failing with
//                                           ERRNO (0: connects as usual), prints "exists" or
//                                           "none" as NamedMutex::Exists finds the mutex NAME,
//                                           "unsupported" when the filter cannot be set
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdlib>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/named/NamedMutex.h"
#include "platform/named/WindowMarker.h"

namespace {

// From now on every connect of this process fails with `error`, as one a security module
// forbids does: a system-call filter, which an unprivileged process may set on itself.
bool RefuseConnects(int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_connect, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "probe") {
    const int error = std::atoi(argv[3]);
    if (error != 0 && !RefuseConnects(error)) {
      std::printf("unsupported\n");
      return 0;
    }
    std::printf("%s\n", tz::NamedMutex::Exists(argv[2]) ? "exists" : "none");
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s mutex|window NAME | probe NAME ERRNO\n", argv[0]);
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
