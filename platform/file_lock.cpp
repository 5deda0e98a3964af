#include "platform/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace velmora {

FileLock::~FileLock() { Unlock(); }

void FileLock::Unlock() {
  if (fd_ < 0) return;
  close(fd_);  // closing the only descriptor drops the flock
  fd_ = -1;
}

FileLock::Result FileLock::TryLock(const std::string& path, std::string& detail) {
  Unlock();
  detail.clear();
  // Close-on-exec: a program started from here must not keep the folder
  // locked after this process has ended.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    detail = path + ": " + std::strerror(errno);
    return Result::kFailed;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    if (error == EWOULDBLOCK) {
      char buffer[32] = {};
      ssize_t got = pread(fd, buffer, sizeof(buffer) - 1, 0);
      std::string holder(buffer, got > 0 ? static_cast<size_t>(got) : 0);
      while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) {
        holder.pop_back();
      }
      detail = holder;
    } else {
      detail = path + ": " + std::strerror(error);
    }
    close(fd);
    return error == EWOULDBLOCK ? Result::kBusy : Result::kFailed;
  }
  // The holder's process id, for whoever finds the folder busy. Failing to
  // write it does not matter for the lock itself.
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) == 0) {
    [[maybe_unused]] ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
  }
  fd_ = fd;
  return Result::kAcquired;
}

std::string ProcessProgramName(const std::string& pid) {
  if (pid.empty() || pid.size() > 10 || pid.find_first_not_of("0123456789") != std::string::npos) {
    return "";
  }
  std::ifstream comm("/proc/" + pid + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace velmora
