/*
 * Checks UnzipPackage, which unpacks a zip into a folder and reports one UnzippedItem per entry,
 * in archive order, with its stored path and a status text. It also checks SafeItemPath, which
 * turns an entry name into a relative path or an empty string when the name is unsafe, and
 * FormatZipMessage, which maps the wrapper's result codes to text. Archives are built on the fly
 * with WriteZip inside a TempDir, so each test starts from known bytes. The tests cover intact
 * content, escaping paths and links, damaged archives and the message table.
 */
#include "updater/unzip_package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "test_util.h"
#include "zip_builder.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(UnzipPackageTest, UnpacksNestedFoldersEmptyFilesAndBinariesByteForByte) {
  TempDir dir;
  // 300 KiB from the seeded generator, identical on every run.
  const std::string big = Bytes(300 * 1024, 12345);
  // Each entry gives its name, content and optionally kind and mode; the 0755 on "velmora" is
  // checked after unpacking.
  ASSERT_TRUE(WriteZip(dir.File("pkg.zip"), {
                                                {"velmora", big, ZipEntry::kFile, 0755},
                                                {"skin/", "", ZipEntry::kFolder, 0755},
                                                {"skin/images/logo.png", "PNG..."},
                                                {"deep/a/b/c/readme.txt", "中文说明\r\n"},
                                                {"empty.cfg", ""},
                                                {"win\\style\\path.txt", "backslashes"},
                                            }));
  fs::create_directory(dir.File("out"));
  std::vector<UnzippedItem> items;
  ASSERT_EQ(UnzipPackage(dir.File("pkg.zip"), dir.File("out"), "", &items), kZipOk);

  // The folder entry counts as an item too, so six entries give six items.
  ASSERT_EQ(items.size(), 6u);
  for (const UnzippedItem& item : items) {
    EXPECT_TRUE(item.unpacked) << item.path;
    EXPECT_EQ(item.status, "解压完成");
  }
  EXPECT_EQ(items[2].path, "skin/images/logo.png");  // zip order, path as stored
  EXPECT_TRUE(items[1].is_folder);
  EXPECT_EQ(ReadFileBytes(dir.File("out/velmora")), big);
  EXPECT_EQ(ReadFileBytes(dir.File("out/deep/a/b/c/readme.txt")), "中文说明\r\n");
  // Backslashes in a stored name become folders on disk, while the item keeps the name as stored.
  EXPECT_EQ(ReadFileBytes(dir.File("out/win/style/path.txt")), "backslashes");
  EXPECT_TRUE(fs::is_regular_file(dir.File("out/empty.cfg")));
  EXPECT_EQ(fs::file_size(dir.File("out/empty.cfg")), 0u);
  struct stat info;
  ASSERT_EQ(stat(dir.File("out/velmora").c_str(), &info), 0);
  // Masked to the permission bits, so the file-type bits don't affect the comparison.
  EXPECT_EQ(info.st_mode & 0777, 0755u) << "programs must stay executable";
}

TEST(UnzipPackageTest, SkipsEveryItemThatWouldLeaveTheFolder) {
  TempDir dir;
  fs::create_directories(dir.File("unpack/inner"));
  // The unpack folder is two levels down so "../" and "../../" would land in
  // dir, which the test watches.
  const std::string unpack = dir.File("unpack/inner/");
  // The first eight entries escape through "..", backslashes, an absolute path or a drive prefix;
  // then come two links, a file under the second link's name, and one plain file.
  ASSERT_TRUE(WriteZip(dir.File("evil.zip"), {
                                                 {"../escaped.txt", "x"},
                                                 {"../../escaped2.txt", "x"},
                                                 {"ok/../../escaped3.txt", "x"},
                                                 {"..\\escaped4.txt", "x"},
                                                 {"ok\\..\\..\\escaped5.txt", "x"},
                                                 {dir.File("absolute.txt"), "x"},
                                                 {"C:\\Windows\\escaped6.txt", "x"},
                                                 {"c:escaped7.txt", "x"},
                                                 {"link", "/etc/passwd", ZipEntry::kLink, 0777},
                                                 {"link_dir", dir.path(), ZipEntry::kLink, 0777},
                                                 {"link_dir/through_link.txt", "x"},
                                                 {"good.txt", "fine"},
                                             }));
  std::vector<UnzippedItem> items;
  ASSERT_EQ(UnzipPackage(dir.File("evil.zip"), unpack, "", &items), kZipOk);

  // Skipped entries are still reported, one item each.
  ASSERT_EQ(items.size(), 12u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_FALSE(items[i].unpacked) << items[i].path;
    EXPECT_EQ(items[i].status, "路径不安全，已跳过") << items[i].path;
  }
  // Both links are refused for being links, whatever they point at.
  EXPECT_EQ(items[8].status, "符号链接，已跳过");
  EXPECT_EQ(items[9].status, "符号链接，已跳过");
  // With the link skipped, this is an ordinary folder inside the unpack folder.
  EXPECT_TRUE(items[10].unpacked);
  EXPECT_TRUE(items[11].unpacked);

  // The whole tree of dir shows that no escaped file and no link was written anywhere.
  EXPECT_EQ(ListTree(dir.path()),
            (std::vector<std::string>{"evil.zip", "unpack/", "unpack/inner/",
                                      "unpack/inner/good.txt", "unpack/inner/link_dir/",
                                      "unpack/inner/link_dir/through_link.txt"}));
  EXPECT_FALSE(fs::is_symlink(unpack + "link_dir"));
}

// Backslashes become slashes, while "./" and names merely containing ".." are kept. Any ".."
// component, a leading slash or backslash, a drive prefix or an empty name gives "", e.g. "a/.."
// is refused but "..a/b" passes.
TEST(UnzipPackageTest, SafeItemPathTable) {
  struct Case {
    const char* item;
    const char* safe;
  } cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"a\\b.txt", "a/b.txt"},
      {"dir/", "dir/"},
      {"./x", "./x"},
      {"a..b/c", "a..b/c"},
      {"..", ""},
      {"a/..", ""},
      {"/x", ""},
      {"\\x", ""},
      {"D:/x", ""},
      {"", ""},
      {"..a/b", "..a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeItemPath(c.item), c.safe) << c.item;
}

TEST(UnzipPackageTest, BrokenPackagesGiveTheWrapperCodes) {
  TempDir dir;
  fs::create_directory(dir.File("out"));
  std::vector<UnzippedItem> items;

  ASSERT_TRUE(WriteFileBytes(dir.File("not.zip"), "this is not a zip archive at all"));
  // A file that is not a zip and a file that does not exist give the same open failure.
  EXPECT_EQ(UnzipPackage(dir.File("not.zip"), dir.File("out"), "", &items), kZipOpenFailed);
  EXPECT_EQ(UnzipPackage(dir.File("missing.zip"), dir.File("out"), "", &items), kZipOpenFailed);

  // A whole directory with damaged compressed data: the first item inflates
  // to garbage or fails its check.
  const std::string text = Bytes(64 * 1024, 12345);
  ASSERT_TRUE(WriteZip(dir.File("damaged.zip"), {{"first.bin", text}, {"second.txt", "ok"}}));
  std::string bytes = ReadFileBytes(dir.File("damaged.zip"));
  // Flips 258 bytes, every seventh from offset 200 to 1999, inside the first entry's data while
  // the directory at the end stays intact.
  for (size_t i = 200; i < 2000; i += 7) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  ASSERT_TRUE(WriteFileBytes(dir.File("damaged.zip"), bytes));
  uint32_t code = UnzipPackage(dir.File("damaged.zip"), dir.File("out"), "", &items);
  // Either code is accepted, but it must have its own message.
  EXPECT_TRUE(code == kZipFlate || code == kZipCorrupt) << std::hex << code;
  EXPECT_NE(FormatZipMessage(code), "unknown error");

  // Cut short: the central directory is gone.
  ASSERT_TRUE(WriteFileBytes(dir.File("short.zip"), bytes.substr(0, bytes.size() / 2)));
  EXPECT_EQ(UnzipPackage(dir.File("short.zip"), dir.File("out"), "", &items), kZipOpenFailed);
}

TEST(UnzipPackageTest, MessagesOfTheWrapper) {
  EXPECT_EQ(FormatZipMessage(0x00000700), "the zipfile is corrupt or not a zipfile");
  EXPECT_EQ(FormatZipMessage(0x05000000), "an internal error in the de/inflation code");
  EXPECT_EQ(FormatZipMessage(0x00020000),
            "tried to ZipGetMemory, but that only works on mmap zipfiles, which yours wasn't");
  EXPECT_EQ(FormatZipMessage(0x00080000), "tried to mix creating/opening a zip");
  // Codes outside the table, such as 0x2 or all bits set, fall back to "unknown error".
  EXPECT_EQ(FormatZipMessage(0x00000002), "unknown error");
  EXPECT_EQ(FormatZipMessage(0xFFFFFFFF), "unknown error");
}

}  // namespace
}  // namespace velmora
