// UnzipPackage: unpacks an update package (a zip archive) into a folder,
// reporting the result codes and messages of the zip wrapper the updater has
// always shown ("解压更新包错误：" + FormatZipMessage(code)).
//
// Only items that stay inside the folder are written: an item whose path is
// absolute, starts with a drive letter or climbs out with ".." (with "/" or
// "\" as separator), a symbolic link, or any other special file is skipped
// and listed with a status text saying why. "\" in item paths is a folder
// separator, as in packages made on Windows.
//
// Thread safety: no shared state; any thread. Ownership: the caller's vector
// receives the items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// Result codes of the zip wrapper (0 = success).
inline constexpr uint32_t kZipOk = 0x00000000;
inline constexpr uint32_t kZipNoFile = 0x00000200;      // couldn't create/open the file
inline constexpr uint32_t kZipWrite = 0x00000400;       // a general error writing
inline constexpr uint32_t kZipCorrupt = 0x00000700;     // corrupt or not a zipfile
inline constexpr uint32_t kZipRead = 0x00000800;        // a general error reading
inline constexpr uint32_t kZipPassword = 0x00001000;    // wrong password
inline constexpr uint32_t kZipArgs = 0x00010000;        // mistake with the arguments
inline constexpr uint32_t kZipMixed = 0x00080000;       // not an unzip handle
inline constexpr uint32_t kZipFlate = 0x05000000;       // internal de/inflation error
inline constexpr uint32_t kZipOpenFailed = 0xFFFFFFFF;  // the zip did not open (-1)

// The wrapper's message for a result code; "unknown error" for codes it
// does not know.
std::string FormatZipMessage(uint32_t code);

// Status texts of items.
inline constexpr char kItemUnpacked[] = "解压完成";
inline constexpr char kItemUnsafePath[] = "路径不安全，已跳过";
inline constexpr char kItemLink[] = "符号链接，已跳过";
inline constexpr char kItemSpecial[] = "特殊文件，已跳过";

struct UnzippedItem {
  std::string path;    // as stored in the zip ("/" or "\" separated)
  std::string status;  // one of the status texts above
  bool unpacked = false;
  bool is_folder = false;
};

// The item path with "\" turned into "/", or empty when the path would leave
// the folder it is unpacked into (absolute, drive letter, "..") or is empty.
std::string SafeItemPath(const std::string& item_path);

// Unpacks every item of the zip at package_path below unpack_folder (which
// must exist; it may lack the trailing "/"), creating the item's folders, in
// zip order, appending one entry per item to *items. An empty password reads
// unencrypted items only. Returns kZipOk, kZipOpenFailed when the file is not
// a readable zip, or the code of the first item that failed; an item of size
// 0 that fails only inside inflation is tolerated.
uint32_t UnzipPackage(const std::string& package_path, const std::string& unpack_folder,
                      const std::string& password, std::vector<UnzippedItem>* items);

}  // namespace velmora
