#include "app/instance_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/folders.h"

namespace velmora {

std::string InstanceSocketFolder() { return WithSlash(TempFolder()); }

std::string InstanceSocketPath(const std::string& window_class, const std::string& folder) {
  return WithSlash(folder) + window_class + "-" + std::to_string(getuid());
}

std::string InstanceMessageLine(int message, const std::string& argument) {
  std::string line = std::to_string(message);
  if (!argument.empty()) line += " " + argument;
  return line + "\n";
}

bool ParseInstanceMessageLine(const std::string& line, int* message, std::string* argument) {
  const size_t blank = line.find(' ');
  const std::string number = line.substr(0, blank);
  if (number.empty() || number.size() > 9) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  *message = std::atoi(number.c_str());
  *argument = blank == std::string::npos ? std::string() : line.substr(blank + 1);
  return true;
}

std::vector<std::string> TakeInstanceMessageLines(std::string& pending) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(pending.substr(start, end - start));
  }
  pending.erase(0, start);
  return lines;
}

namespace {

bool SocketAddress(const std::string& socket_path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, socket_path.c_str(), socket_path.size() + 1);
  return true;
}

// A connection to the window listening at socket_path; -1 when none listens.
int ConnectInstance(const std::string& socket_path) {
  sockaddr_un address;
  if (!SocketAddress(socket_path, &address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool InstanceListening(const std::string& socket_path) {
  const int fd = ConnectInstance(socket_path);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool SendInstanceMessage(const std::string& socket_path, int message, const std::string& argument) {
  const int fd = ConnectInstance(socket_path);
  if (fd < 0) return false;
  const std::string line = InstanceMessageLine(message, argument);
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t put = send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  close(fd);
  return done == line.size();
}

namespace {

// The folder a socket is made in before it is moved into place: this user's
// own beside the sockets, kept from one start to the next, and used only
// while it is private to this user. Empty when it cannot be had.
std::string StagingFolder(const std::string& socket_folder) {
  const std::string folder = socket_folder + ".velmora-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) return {};
  struct stat info;
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return {};
  }
  return folder;
}

}  // namespace

int ListenInstanceSocket(const std::string& socket_path) {
  if (InstanceListening(socket_path)) return -1;
  // Made in a folder that only this user can enter, made private and then
  // moved into place, so that nobody else can connect in between. The kept
  // folder spares every start making and removing one; should it be taken
  // or opened up, a folder of this start's own serves instead.
  const size_t slash = socket_path.rfind('/');
  const std::string socket_folder =
      slash == std::string::npos ? std::string() : socket_path.substr(0, slash + 1);
  const std::string socket_name = socket_path.substr(slash + 1);
  std::string private_folder = StagingFolder(socket_folder);
  const bool own_folder = private_folder.empty();
  if (own_folder) {
    private_folder = socket_folder + ".vm-XXXXXX";
    if (!mkdtemp(private_folder.data())) return -1;
  }
  const std::string private_path =
      private_folder + "/" + socket_name + "." + std::to_string(getpid());
  unlink(private_path.c_str());
  sockaddr_un address;
  int fd = -1;
  if (SocketAddress(private_path, &address)) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  }
  if (fd >= 0 && (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                  chmod(private_path.c_str(), S_IRUSR | S_IWUSR) != 0 || listen(fd, 8) != 0 ||
                  rename(private_path.c_str(), socket_path.c_str()) != 0)) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) unlink(private_path.c_str());
  if (own_folder) rmdir(private_folder.c_str());
  return fd;
}

bool IsOwnProgramFolder(const std::string& folder) {
  const std::string own = RealFolder(ExecutableFolder());
  return !own.empty() && RealFolder(folder) == own;
}

}  // namespace velmora
