#include "updater/delayed_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/printf.h>

#include <cerrno>

#include "platform/folders.h"

namespace velmora {

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string DelayedCopyCommand(const std::string& unpack_folder,
                               const std::string& program_folder) {
  const std::string source = WithSlash(unpack_folder);
  const std::string target = WithSlash(program_folder);
  // "<folder>/." copies what the folder holds, hidden files included.
  return "cp -R -- " + ShellQuote(source + ".") + " " + ShellQuote(target);
}

bool DelayedCommand(const std::string& command, int delay_seconds) {
  // Everything the children need is prepared before fork: after it only
  // async-signal-safe calls are allowed in a threaded process.
  const std::string script =
      fmt::sprintf("sleep %d; %s", delay_seconds < 0 ? 0 : delay_seconds, command);
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};

  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // The middle process starts a new session and leaves at once, so the
    // shell is adopted by init and survives the updater.
    setsid();
    pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      if (null_fd > 2) close(null_fd);
    }
    close_range(3, ~0U, 0);
    execv("/bin/sh", const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace velmora
