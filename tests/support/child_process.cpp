/*
 * Starts programs as child processes. ChildCommand builds the argument and environment arrays
 * before fork, the environment being the parent's with the given entries laid over it. StartChild
 * leaves its child running with output appended to a log file and returns the process id at once.
 * RunChild collects the child's output and error text through pipes, can send a signal after a
 * delay, can cap file size and switch user, then waits and reports how the child ended.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace velmora {

namespace {

// Everything a child needs, built before fork: only async-signal-safe calls
// may follow it in a threaded parent.
struct ChildCommand {
  // argv and envp point into the strings of argv_text and env_text, which are filled before any
  // pointer is taken and never change after, so the pointers stay valid while the object lives.
  ChildCommand(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env) {
    argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const char* eq = std::strchr(*entry, '=');
      // Entries without '=' are dropped; for a repeated name the later entry wins.
      if (eq != nullptr) merged[std::string(*entry, static_cast<size_t>(eq - *entry))] = eq + 1;
    }
    // Given entries override inherited ones; the map's key order fixes the environment's order.
    for (const auto& [key, value] : env) merged[key] = value;
    for (const auto& [key, value] : merged) env_text.push_back(key + "=" + value);
    for (std::string& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }

  std::vector<std::string> argv_text, env_text;
  std::vector<char*> argv, envp;
};

}  // namespace

pid_t StartChild(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& log_path) {
  ChildCommand command(program, args, env);
  // O_APPEND lets several children share one log; O_CLOEXEC keeps this descriptor from the
  // program, which gets the log only as its output and error.
  const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(log, 1);
    dup2(log, 2);
    execve(program.c_str(), command.argv.data(), command.envp.data());
    // 127 reports a failed exec; _exit leaves the parent's exit handlers and buffers alone.
    _exit(127);
  }
  // On a failed fork the log is still closed and -1 is returned.
  close(log);
  return pid;
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, int signal, int signal_after_ms,
                     const ChildSetup& setup) {
  ChildResult result;
  int out_pipe[2], err_pipe[2];
  // On a pipe failure the result stays at its default values and no child is started.
  if (pipe(out_pipe) != 0) return result;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }

  ChildCommand command(program, args, env);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Only descriptors 1 and 2 stay open to the pipes.
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (setup.max_file_bytes >= 0) {
      const rlimit limit{static_cast<rlim_t>(setup.max_file_bytes),
                         static_cast<rlim_t>(setup.max_file_bytes)};
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      // With SIGXFSZ ignored, a write past the limit fails instead of killing the child; 126 marks
      // a setup failure, apart from 127 for exec.
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || sigaction(SIGXFSZ, &ignore, nullptr) != 0) {
        _exit(126);
      }
    }
    // Groups are dropped and the group id set first, while the process may still change them;
    // setup.uid serves as both group and user id.
    if (setup.uid >= 0 &&
        (setgroups(0, nullptr) != 0 || setgid(setup.uid) != 0 || setuid(setup.uid) != 0)) {
      _exit(126);
    }
    execve(program.c_str(), command.argv.data(), command.envp.data());
    _exit(127);
  }
  // The parent closes the write ends, so each read end reports end of file once the child's copies
  // are closed.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }

  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[65536];
  auto started = std::chrono::steady_clock::now();
  bool signal_pending = signal != 0;
  while (open_count > 0) {
    // Without a pending signal, poll waits with no limit.
    int timeout = -1;
    if (signal_pending) {
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
      if (waited >= signal_after_ms) {
        kill(pid, signal);
        signal_pending = false;
      } else {
        // For example, a signal due at 500 ms with 200 ms gone gives a 300 ms wait; the signal is
        // sent once.
        timeout = static_cast<int>(signal_after_ms - waited);
      }
    }
    int ready = poll(fds, 2, timeout);
    if (ready < 0) break;
    // A timeout returns to the top to send the signal.
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  // exit_status is set only on a normal exit, signal only on death by a signal.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace velmora
