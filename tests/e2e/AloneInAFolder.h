#pragma once

// A host program copied alone into a folder of the test's own, as an install that lost the
// library the host loads from beside itself, and what it says about that.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

struct AloneRun {
  // A line began with the words asked for and then "<folder>/<library>: ".
  bool named = false;
  // That line, or the last one read.
  std::string line;
  // The exit status, -1 when it did not end in time.
  int exit = -1;
};

// Runs the copy with its standard error on its output, reading at most a few lines (Qt may
// say something of its own first), each wait bounded.
inline AloneRun RunAloneInAFolder(const std::string& program, const std::string& words,
                                  const std::string& library) {
  AloneRun run;
  testsupport::TempFolder alone("tz-alone");
  const std::string copy = alone / std::filesystem::path(program).filename().string();
  std::error_code failed;
  if (!alone.Made() || !std::filesystem::copy_file(program, copy, failed)) {
    run.line = "(the program could not be copied)";
    return run;
  }
  ChildProcess child({copy}, [] { return ::dup2(STDOUT_FILENO, STDERR_FILENO) >= 0; });
  const std::string expected = words + (alone / library) + ": ";
  for (int i = 0; i < 10 && !run.named; ++i) {
    run.line = child.ReadLine(std::chrono::seconds(30));
    run.named = run.line.rfind(expected, 0) == 0;
  }
  run.exit = child.WaitForExit(std::chrono::seconds(30)).value_or(-1);
  return run;
}
