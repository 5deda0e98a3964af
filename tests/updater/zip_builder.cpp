#include "zip_builder.h"

#include <sys/stat.h>
#include <zip.h>

namespace velmora {

bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const ZipEntry& entry : entries) {
    zip_fileinfo info{};
    unsigned type = entry.kind == ZipEntry::kLink     ? S_IFLNK
                    : entry.kind == ZipEntry::kFolder ? S_IFDIR
                                                      : S_IFREG;
    info.external_fa = entry.made_on_unix ? static_cast<uLong>(type | entry.mode) << 16
                       : entry.kind == ZipEntry::kFolder ? 0x10
                                                         : 0;
    const uLong made_by = entry.made_on_unix ? (3u << 8) | 20u : 20u;
    int result =
        zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, made_by, 0, 0);
    if (result == ZIP_OK && !entry.content.empty()) {
      result = zipWriteInFileInZip(zip, entry.content.data(),
                                   static_cast<unsigned>(entry.content.size()));
    }
    if (result == ZIP_OK) result = zipCloseFileInZip(zip);
    if (result != ZIP_OK) ok = false;
  }
  if (zipClose(zip, nullptr) != ZIP_OK) ok = false;
  return ok;
}

}  // namespace velmora
