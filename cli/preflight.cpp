/*
 * Probes the files and folders a command will touch by actually stat-ing, opening or creating
 * them, so that permission and type problems surface as a message before any work starts. Each
 * check returns true when the path is usable, and otherwise false with a message naming the path
 * and the errno cause. Every descriptor a check opens is closed again before it returns.
 */
#include "cli/preflight.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/folders.h"

namespace velmora {

bool CheckNamedServicesFile(const CliOptions& options, std::string& error) {
  // The --services option wins; VELMORA_SERVICES is read only when the option is empty, and with
  // neither set there is nothing to check.
  std::string path = options.services;
  const char* from_env = std::getenv("VELMORA_SERVICES");
  if (path.empty() && from_env != nullptr) path = from_env;
  if (path.empty()) return true;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = "服务地址文件 " + path + " 不存在（" + std::strerror(errno) + "）";
    return false;
  }
  // Only a regular file is opened; a folder or device leaves fd at -1, and the message then says
  // it is not a file instead of quoting errno.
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

bool CheckLocalFile(const std::string& label, const std::string& path, std::string& error) {
  struct stat st {};
  // A missing file passes, since it is created when first written.
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
  int fd = S_ISREG(st.st_mode) ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    error =
        label + " " + path + " 无法读取" +
        (S_ISREG(st.st_mode) ? "（" + std::string(std::strerror(errno)) + "）" : "（不是文件）") +
        "，其中的内容不会被使用，也无法保存";
    return false;
  }
  close(fd);
  return true;
}

bool CheckDataFolder(const std::string& folder, std::string& error) {
  if (CreateFolders(folder)) return true;
  // errno is saved at once because the stat below may overwrite it.
  const int cause = errno;
  struct stat st {};
  const bool not_folder = stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  error = "无法使用数据目录 " + folder +
          (not_folder ? "（那里是一个文件，不是文件夹）"
                      : "（" + std::string(std::strerror(cause)) + "）");
  return false;
}

bool CheckOutputFile(const std::string& path, std::string& error) {
  // O_EXCL tells an existing file from a new one; an existing file is then opened without
  // truncation, so its content survives.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool created = fd >= 0;
  if (!created && errno == EEXIST) fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "无法写入输出文件 " + path + "（" + std::strerror(errno) + "）";
    return false;
  }
  close(fd);
  // A file created only for this check is removed again, leaving the disk as it was.
  if (created) unlink(path.c_str());
  return true;
}

bool NeedsDataFolderToItself(const std::string& command) {
  // True for exactly these five command names.
  return command == "run" || command == "once" || command == "backfill" || command == "clear" ||
         command == "move-damaged-db";
}

}  // namespace velmora
