/*
 * Unpacks a zip package with minizip into a folder and maps library results onto the wrapper's
 * numeric codes. UnzipPackage walks the entries in archive order. Each name is first checked by
 * SafeItemPath and against the Unix mode from the entry's attributes, and rejected entries are
 * only recorded. Accepted entries get their folders made by MakeFolders and their data streamed to
 * disk by ExtractCurrent. The first failing entry stops the whole unpack.
 */
#include "updater/unzip_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <fmt/printf.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/diagnostics.h"
#include "platform/folders.h"

namespace velmora {

// A code matches only when it equals a table entry exactly; a bitwise combination of two entries
// is not split and gives "unknown error".
std::string FormatZipMessage(uint32_t code) {
  static const std::pair<uint32_t, const char*> kMessages[] = {
      {0x00000001, "but can be passed to FormatZipMessage"},
      {0x00000100, "couldn't duplicate the handle"},
      {0x00000200, "couldn't create/open the file"},
      {0x00000300, "failed to allocate some resource"},
      {0x00000400, "a general error writing to the file"},
      {0x00000500, "couldn't find that file in the zip"},
      {0x00000600, "there's still more data to be unzipped"},
      {0x00000700, "the zipfile is corrupt or not a zipfile"},
      {0x00000800, "a general error reading the file"},
      {0x00001000, "we didn't get the right password to unzip the file"},
      {0x0000FF00, "gen mask"},
      {0x00010000, "general mistake with the arguments"},
      {0x00020000,
       "tried to ZipGetMemory, but that only works on mmap zipfiles, which yours wasn't"},
      {0x00030000, "the memory size is too small"},
      {0x00040000, "the thing was already failed when you called this function"},
      {0x00050000, "the zip creation has already been closed"},
      {0x00060000, "the indicated input file size turned out mistaken"},
      {0x00070000, "the file had already been partially unzipped"},
      {0x00080000, "tried to mix creating/opening a zip"},
      {0x00FF0000, "call er mask"},
      {0x01000000, "initialisation didn't work"},
      {0x02000000, "trying to seek in an unseekable file"},
      {0x04000000, "changed its mind on storage, but not allowed"},
      {0x05000000, "an internal error in the de/inflation code"},
      {0xFF000000, "bug mask"},
  };
  for (const auto& [known, text] : kMessages) {
    if (known == code) return text;
  }
  return "unknown error";
}

std::string SafeItemPath(const std::string& item_path) {
  std::string path = item_path;
  // Backslashes are converted first so Windows paths meet the same checks: for example, "a\..\b"
  // becomes "a/../b" and is rejected.
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty() || path[0] == '/') return {};
  bool drive_letter = path.size() >= 2 && path[1] == ':' &&
                      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (drive_letter) return {};
  size_t start = 0;
  // The loop runs once per segment, including the empty one after a trailing slash. Only a segment
  // equal to ".." is refused, so "a..b/" passes.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return {};
    start = end + 1;
  }
  return path;
}

namespace {

// Creates every missing folder of path below base (both end in "/" or path
// is relative to base). Never follows a link it did not make: the unpack
// folder is fresh and no link is ever written into it.
bool MakeFolders(const std::string& base, const std::string& relative) {
  size_t pos = 0;
  while ((pos = relative.find('/', pos)) != std::string::npos) {
    std::string folder = base + relative.substr(0, pos);
    ++pos;
    // A doubled slash yields a piece ending in "/": for example, "a//b" gives "base/a/", which is
    // skipped because "base/a" was made just before.
    if (folder.empty() || folder.back() == '/') continue;
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat info;
    // lstat, not stat, so an existing link or file where a folder should be fails the item rather
    // than being written through.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  }
  return true;
}

// Read errors, parameter errors and bad-archive errors get their own codes; every other negative
// library result is reported as an inflation error.
uint32_t CodeOfReadError(int error) {
  if (error == UNZ_ERRNO) return kZipRead;
  if (error == UNZ_PARAMERROR) return kZipArgs;
  if (error == UNZ_BADZIPFILE) return kZipCorrupt;
  return kZipFlate;
}

// Owns the minizip handle so every early return in UnzipPackage closes the archive; get() is null
// when opening failed.
class ZipReader {
 public:
  explicit ZipReader(const std::string& path) : zip_(unzOpen64(path.c_str())) {}
  ~ZipReader() {
    if (zip_) unzClose(zip_);
  }
  unzFile get() const { return zip_; }

 private:
  unzFile zip_;
};

// Writes the current item to target. The item is open for reading.
uint32_t ExtractCurrent(unzFile zip, const std::string& target, mode_t mode) {
  // O_NOFOLLOW refuses to write through a link at the final component, and O_TRUNC lets a repeated
  // entry name overwrite the earlier file.
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return kZipNoFile;
  char buffer[64 * 1024];
  uint32_t result = kZipOk;
  for (;;) {
    int read = unzReadCurrentFile(zip, buffer, sizeof buffer);
    if (read < 0) {
      result = CodeOfReadError(read);
      break;
    }
    if (read == 0) break;
    for (int done = 0; done < read;) {
      ssize_t written = write(fd, buffer + done, static_cast<size_t>(read - done));
      if (written < 0) {
        if (errno == EINTR) continue;
        result = kZipWrite;
        break;
      }
      done += static_cast<int>(written);
    }
    if (result != kZipOk) break;
  }
  // A failing close can mean written data was lost, so it counts as a write error unless something
  // failed earlier.
  if (close(fd) != 0 && result == kZipOk) result = kZipWrite;
  return result;
}

}  // namespace

uint32_t UnzipPackage(const std::string& package_path, const std::string& unpack_folder,
                      const std::string& password, std::vector<UnzippedItem>* items) {
  DebugOutput(fmt::sprintf("UnZip:%s\n", package_path));
  DebugOutput(fmt::sprintf("To Dir:%s\n", unpack_folder));
  const std::string base = WithSlash(unpack_folder);
  struct stat base_info;
  if (stat(base.c_str(), &base_info) != 0 || !S_ISDIR(base_info.st_mode)) return kZipArgs;

  ZipReader reader(package_path);
  unzFile zip = reader.get();
  if (!zip) return kZipOpenFailed;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return kZipCorrupt;

  for (ZPOS64_T index = 0; index < global.number_entry; ++index) {
    int moved = index == 0 ? unzGoToFirstFile(zip) : unzGoToNextFile(zip);
    if (moved != UNZ_OK) return kZipCorrupt;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return kZipCorrupt;
    }
    std::string name(info.size_filename, '\0');
    if (unzGetCurrentFileInfo64(zip, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      return kZipCorrupt;
    }

    UnzippedItem item;
    item.path = name;
    std::string relative = SafeItemPath(name);
    item.is_folder = !relative.empty() && relative.back() == '/';
    // An upper byte of 3 in version made-by marks a Unix archiver. Only then do the high 16 bits
    // of the external attributes hold a Unix mode; otherwise the mode is 0 and only the path check
    // applies.
    bool made_on_unix = (info.version >> 8) == 3;
    mode_t unix_mode = made_on_unix ? static_cast<mode_t>(info.external_fa >> 16) : 0;
    if (relative.empty()) {
      item.status = kItemUnsafePath;
    } else if (S_ISLNK(unix_mode)) {
      item.status = kItemLink;
    } else if ((unix_mode & S_IFMT) != 0 && !S_ISREG(unix_mode) && !S_ISDIR(unix_mode)) {
      // Reached when the type bits name something other than a file, folder or link, such as a
      // device or FIFO; zero type bits pass as an ordinary file.
      item.status = kItemSpecial;
    }
    if (!item.status.empty()) {
      items->push_back(std::move(item));
      continue;
    }

    // Folder entries pass through here too: the trailing slash of "d/" makes the loop create base
    // + "d" itself.
    if (!MakeFolders(base, relative)) return kZipNoFile;
    // Only file entries are opened and extracted. For example, a Unix entry with mode 0100755 is
    // written with 0755, and a non-Unix entry with 0644.
    if (!item.is_folder) {
      // Permission bits from a Unix-made package keep programs executable;
      // set-id bits are never taken over.
      mode_t mode = made_on_unix && (unix_mode & 0777) != 0 ? (unix_mode & 0777) : 0644;
      bool encrypted = (info.flag & 1) != 0;
      int opened = unzOpenCurrentFilePassword(zip, password.empty() ? nullptr : password.c_str());
      uint32_t result = opened == UNZ_OK ? kZipOk : CodeOfReadError(opened);
      if (result == kZipOk) {
        result = ExtractCurrent(zip, base + relative, mode);
        int closed = unzCloseCurrentFile(zip);
        // A CRC mismatch is only seen when the entry is closed after reading; for an encrypted
        // entry, this is the sign of a wrong password.
        if (result == kZipOk && closed == UNZ_CRCERROR) {
          result = encrypted ? kZipPassword : kZipCorrupt;
        } else if (result == kZipOk && closed != UNZ_OK) {
          result = CodeOfReadError(closed);
        }
      }
      // An empty entry whose only failure was mapped to the inflation code is treated as unpacked,
      // since none of its content can be missing.
      if (result == kZipFlate && info.uncompressed_size == 0) result = kZipOk;
      // Without the right key an encrypted item reads as garbage.
      if (result != kZipOk && encrypted) result = kZipPassword;
      // Returning here leaves the entries recorded so far in *items and the files written so far
      // on disk.
      if (result != kZipOk) return result;
    }
    item.unpacked = true;
    item.status = kItemUnpacked;
    items->push_back(std::move(item));
  }
  return kZipOk;
}

}  // namespace velmora
