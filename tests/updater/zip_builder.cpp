/*
 * Writes real zip files entry by entry through minizip, giving each entry the external attributes
 * that a Unix or a Windows zip tool would record. It also reads a zip held in memory back into
 * name and content pairs. The reader goes by way of a temporary file because unzOpen64 opens a
 * path.
 */
#include "zip_builder.h"

#include <sys/stat.h>
#include <unzip.h>
#include <zip.h>

#include <unistd.h>
#include <cstdio>

namespace velmora {

bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const ZipEntry& entry : entries) {
    zip_fileinfo info{};
    // The entry's kind picks the Unix file type bits that go with its permission bits.
    unsigned type = entry.kind == ZipEntry::kLink     ? S_IFLNK
                    : entry.kind == ZipEntry::kFolder ? S_IFDIR
                                                      : S_IFREG;
    // Unix entries carry type and mode in the upper 16 bits: a kFile with mode 0755 gives (0100000
    // | 0755) << 16 = 0x81ED0000. Other entries set only the DOS directory flag 0x10, and only for
    // folders.
    info.external_fa = entry.made_on_unix ? static_cast<uLong>(type | entry.mode) << 16
                       : entry.kind == ZipEntry::kFolder ? 0x10
                                                         : 0;
    // The high byte 3 marks the entry as made on Unix, which tells readers to take the upper
    // attribute bits as a Unix mode; 20 is the zip version 2.0.
    const uLong made_by = entry.made_on_unix ? (3u << 8) | 20u : 20u;
    // -MAX_WBITS asks for raw deflate without a zlib header, the form zip entries store.
    int result =
        zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, made_by, 0, 0);
    // Empty content skips the write, so empty files and folders become entries without data.
    if (result == ZIP_OK && !entry.content.empty()) {
      result = zipWriteInFileInZip(zip, entry.content.data(),
                                   static_cast<unsigned>(entry.content.size()));
    }
    if (result == ZIP_OK) result = zipCloseFileInZip(zip);
    // A failing entry marks the result false but does not stop the loop, and the zip is still
    // closed.
    if (result != ZIP_OK) ok = false;
  }
  if (zipClose(zip, nullptr) != ZIP_OK) ok = false;
  return ok;
}

std::vector<std::pair<std::string, std::string>> ReadZipItems(const std::string& zip_bytes) {
  std::vector<std::pair<std::string, std::string>> items;
  // mkstemp replaces the XXXXXX in place, so path then names the file to open and remove.
  char path[] = "/tmp/velmora-zip-items-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return items;
  bool written =
      write(fd, zip_bytes.data(), zip_bytes.size()) == static_cast<ssize_t>(zip_bytes.size());
  close(fd);
  // A short write leaves zip null, so the loop never runs and the result is empty.
  unzFile zip = written ? unzOpen64(path) : nullptr;
  for (int more = zip ? unzGoToFirstFile(zip) : UNZ_END_OF_LIST_OF_FILE; more == UNZ_OK;
       more = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    char name[1024];
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(zip) != UNZ_OK) {
      // A failure ends the listing, so the items read before it are still returned.
      break;
    }
    std::string content;
    char buffer[8192];
    int got;
    while ((got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) content.append(buffer, got);
    unzCloseCurrentFile(zip);
    items.emplace_back(name, content);
  }
  if (zip) unzClose(zip);
  // The temporary file is removed on every path after mkstemp succeeded.
  std::remove(path);
  return items;
}

}  // namespace velmora
