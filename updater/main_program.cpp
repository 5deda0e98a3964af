/*
 * Stops this installation's main program in two stages. First, each of its windows is asked to
 * close through its instance socket. After a pause, any process still running the installed
 * executable is killed. Those processes are found by scanning /proc for numeric entries owned by
 * the current user whose exe link names the program file.
 */
#include "updater/main_program.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/printf.h>

#include <climits>
#include <cstdlib>

#include "common/diagnostics.h"
#include "platform/folders.h"

namespace velmora {

std::vector<pid_t> FindMainProgramProcesses(const std::string& program_folder) {
  std::vector<pid_t> found;
  std::string folder = RealFolder(program_folder);
  if (folder.empty()) return found;
  const std::string program = folder + "velmora";
  const std::string replaced = program + " (deleted)";

  DIR* proc = opendir("/proc");
  if (!proc) return found;
  const pid_t self = getpid();
  const uid_t user = getuid();
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Entries such as "self" or "sys" are skipped, because strtol stops before their end; the
    // updater's own process is skipped too.
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    std::string root = std::string("/proc/") + entry->d_name;
    struct stat info;
    // The owner of /proc/<pid> is the process's user, so other users' programs never match.
    if (stat(root.c_str(), &info) != 0 || info.st_uid != user) continue;
    char target[PATH_MAX];
    ssize_t length = readlink((root + "/exe").c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    std::string exe(target, static_cast<size_t>(length));
    // A program whose file was replaced while it ran still counts as ours.
    if (exe == program || exe == replaced) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

void CloseMainProgram(Env& env, const std::string& program_folder,
                      const std::string& socket_folder) {
  SendInstanceMessage(InstanceSocketPath(kLoginWindowClass, socket_folder), kCloseMessage,
                      program_folder);
  // Each pause gives the window time to close itself before the next request or the kill.
  env.Sleep(1000);
  SendInstanceMessage(InstanceSocketPath(kFrameWindowClass, socket_folder), kCloseMessage,
                      program_folder);
  env.Sleep(1000);
  for (pid_t pid : FindMainProgramProcesses(program_folder)) {
    DebugOutput(fmt::sprintf("CloseMainProgram: kill %d\n", static_cast<int>(pid)));
    kill(pid, SIGKILL);
  }
}

}  // namespace velmora
