#include "updater/main_program.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/printf.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/folders.h"

namespace velmora {

std::string MainProgramSocketFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    std::string folder = runtime;
    if (folder.back() != '/') folder += '/';
    return folder + "velmora/";
  }
  return fmt::sprintf("%svelmora-%u/", TempFolder(), static_cast<unsigned>(getuid()));
}

bool SendWindowMessage(const std::string& socket_path, int message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool sent = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    std::string text = std::to_string(message);
    sent = send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  close(fd);
  return sent;
}

namespace {

std::string RealFolder(const std::string& folder) {
  char resolved[PATH_MAX];
  if (!realpath(folder.c_str(), resolved)) return {};
  std::string path = resolved;
  if (path.back() != '/') path += '/';
  return path;
}

}  // namespace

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
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    std::string root = std::string("/proc/") + entry->d_name;
    struct stat info;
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
  std::string folder = socket_folder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  SendWindowMessage(folder + kLoginWindowClass, kCloseMessage);
  env.Sleep(1000);
  SendWindowMessage(folder + kFrameWindowClass, kCloseMessage);
  env.Sleep(1000);
  for (pid_t pid : FindMainProgramProcesses(program_folder)) {
    fmt::printf("CloseMainProgram: kill %d\n", static_cast<int>(pid));
    kill(pid, SIGKILL);
  }
}

}  // namespace velmora
