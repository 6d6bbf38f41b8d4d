#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

extern char** environ;

// A program run by a test as a real child process: its standard output read line by line,
// its end waited for, every wait bounded. A child still running when the object goes is
// killed.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    m_out = fds[0];
  }

  // The same, with the child's limit of open descriptors (soft and hard) set to
  // `maxOpenFiles` before the program starts, as a service manager would set it.
  ChildProcess(std::vector<std::string> args, rlim_t maxOpenFiles)
      : ChildProcess(std::move(args), [maxOpenFiles] {
          const rlimit limit{maxOpenFiles, maxOpenFiles};
          return setrlimit(RLIMIT_NOFILE, &limit) == 0;
        }) {}

  // The same, with `prepare` run in the child between fork and exec (after its standard
  // output became the pipe): only async-signal-safe calls there. False from it ends the
  // child with 127. `environment` (NAME=value entries), when given, replaces the test's.
  template <typename Prepare, typename = std::enable_if_t<std::is_invocable_r_v<bool, Prepare>>>
  ChildProcess(std::vector<std::string> args, const Prepare& prepare,
               std::optional<std::vector<std::string>> environment = std::nullopt) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment) {
      for (std::string& entry : *environment) envp.push_back(entry.data());
      envp.push_back(nullptr);
    }
    char** const childEnvironment = environment ? envp.data() : environ;
    m_pid = fork();
    if (m_pid == 0) {
      if (dup2(fds[1], STDOUT_FILENO) < 0 || !prepare()) _exit(127);
      execve(argv[0], argv.data(), childEnvironment);
      _exit(127);
    }
    close(fds[1]);
    m_out = fds[0];
  }
  ~ChildProcess() {
    Kill();
    if (m_out >= 0) close(m_out);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }

  // The next line without its line end; "" when none came within `limit`.
  std::string ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::string line;
    return NextLine(limit, &line) ? line : std::string();
  }

  // Reads lines until one equals `line`; false when the output ended or time ran out.
  bool WaitForLine(const std::string& line, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string got;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !NextLine(left, &got)) return false;
      if (got == line) return true;
    }
  }

  // The exit code once the child has ended within `limit` (128 + the signal when a signal
  // ended it); none while it still runs.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit) {
    if (m_pid <= 0) return m_status;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void Signal(int signal) const {
    if (m_pid > 0) kill(m_pid, signal);
  }

  // Kills the child with SIGKILL and reaps it.
  void Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  bool NextLine(std::chrono::milliseconds limit, std::string* line) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const size_t end = m_buffer.find('\n');
      if (end != std::string::npos) {
        *line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{m_out, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[512];
      const ssize_t n = read(m_out, chunk, sizeof(chunk));
      if (n <= 0) return false;
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
  std::optional<int> m_status;
};
