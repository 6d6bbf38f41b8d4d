// Stands in for a program the uninstall runs: appends "start <path> <switches>" to
// $FAKE_LOG (followed by " (a link engine runs)" when one still runs: a step must never take
// away what a running engine uses), takes a moment, appends "end <path>" and exits 0.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/named/WindowMarker.h"

namespace {

void Log(const std::string& line) {
  const char* path = std::getenv("FAKE_LOG");
  if (path == nullptr) return;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::string start = std::string("start ") + argv[0];
  for (int i = 1; i < argc; ++i) start += std::string(" ") + argv[i];
  if (tz::WindowMarker::Exists("LNMEngine")) start += " (a link engine runs)";
  Log(start);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  Log(std::string("end ") + argv[0]);
  return 0;
}
