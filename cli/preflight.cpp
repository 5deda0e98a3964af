#include "cli/preflight.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace velmora {

bool CheckNamedServicesFile(const CliOptions& options, std::string& error) {
  std::string path = options.services;
  const char* from_env = std::getenv("VELMORA_SERVICES");
  if (path.empty() && from_env != nullptr) path = from_env;
  if (path.empty()) return true;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = "服务地址文件 " + path + " 不存在（" + std::strerror(errno) + "）";
    return false;
  }
  int fd = S_ISREG(st.st_mode) ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    error =
        "服务地址文件 " + path + " 无法读取" +
        (S_ISREG(st.st_mode) ? "（" + std::string(std::strerror(errno)) + "）" : "（不是文件）");
    return false;
  }
  close(fd);
  return true;
}

bool CheckOutputFile(const std::string& path, std::string& error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool created = fd >= 0;
  if (!created && errno == EEXIST) fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "无法写入输出文件 " + path + "（" + std::strerror(errno) + "）";
    return false;
  }
  close(fd);
  if (created) unlink(path.c_str());
  return true;
}

bool NeedsDataFolderToItself(const std::string& command) {
  return command == "run" || command == "once" || command == "backfill" || command == "clear" ||
         command == "move-damaged-db";
}

}  // namespace velmora
