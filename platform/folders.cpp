/*
 * Builds the program's folder paths from environment variables, the password database and /proc,
 * each ending in '/' through WithSlash, and creates folders level by level on request.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace velmora {

namespace {

std::string EnvText(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

std::string HomeFolder() {
  std::string home = EnvText("HOME");
  if (home.empty()) {
    struct passwd pwd {};
    struct passwd* result = nullptr;
    // getpwuid_r fills a caller-owned buffer instead of a shared static record; if HOME and the
    // lookup both fail, home stays empty and WithSlash makes it "/".
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &pwd, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_dir) {
      home = result->pw_dir;
    }
  }
  return WithSlash(home);
}

}  // namespace

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string RealFolder(const std::string& folder) {
  if (folder.empty()) return {};
  char* resolved = realpath(folder.c_str(), nullptr);
  if (!resolved) return {};
  std::string path = WithSlash(resolved);
  free(resolved);
  return path;
}

std::string UserDataFolder() {
  std::string overridden = EnvText("VELMORA_DATA_DIR");
  if (!overridden.empty()) return WithSlash(overridden);
  std::string xdg = EnvText("XDG_DATA_HOME");
  if (!xdg.empty()) return WithSlash(xdg) + "Velmora/";
  return HomeFolder() + ".local/share/Velmora/";
}

std::string TempFolder() {
  std::string tmp = EnvText("TMPDIR");
  return tmp.empty() ? std::string("/tmp/") : WithSlash(tmp);
}

std::string ExecutableFolder() {
  std::vector<char> buffer(4096);
  // readlink does not end the text with a NUL, so the length comes from n and one byte of the
  // buffer is kept free.
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return "";
  std::string path(buffer.data(), static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string UserConfigFolder() {
  std::string xdg = EnvText("XDG_CONFIG_HOME");
  if (!xdg.empty()) return WithSlash(xdg);
  return HomeFolder() + ".config/";
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  // Every HTTP client makes sure of its log folder, which nearly always
  // exists: one stat then spares a mkdir per level.
  if (FolderExists(path)) return true;
  // The search starts at index 1, so a leading '/' makes no empty level; "/a/b" tries "/a" and
  // then, with pos at npos, the whole "/a/b".
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    std::string level = path.substr(0, pos);
    // A level that already exists is fine; the final FolderExists also catches one that exists as
    // a plain file.
    if (!level.empty() && mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (pos == std::string::npos) break;
  }
  return FolderExists(path);
}

}  // namespace velmora
