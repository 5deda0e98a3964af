/*
 * Tests the updater's install path end to end against the fake service. The check offers a package
 * and the click downloads it into the temp folder. The install thread then either unpacks a zip
 * and copies it over the program folder, or hands any other file to the view as an installer. Time
 * passes only in the fake environment, and the recording view keeps tips, colours, button states,
 * progress and log lines in order. Failure cases check that the temp and program folders stay
 * untouched, and the last test feeds entries that point outside the program folder.
 */
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/recording_views.h"
#include "support/temp_dir.h"
#include "test_util.h"
#include "updater/unzip_package.h"
#include "updater/updater.h"
#include "updater_fixture.h"
#include "zip_builder.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr char kDone[] = "已经更新完成！请关闭本窗口，重新打开Karvo订单同步助手！";

// WaitForInstall blocks until the install thread ends, so checks made after RunUpdate see the
// install's final state.
class InstallTest : public UpdaterFixture {
 protected:
  // Offers the package under `name` and runs the update as the user would:
  // started by the main program, then "立即更新".
  void RunUpdate(Updater& updater, const std::string& name) {
    RunUpdateFrom(updater, server_.PackageUrl(name));
  }

  // The same with the package at `url`, wherever that is.
  void RunUpdateFrom(Updater& updater, const std::string& url) {
    // A 201 reply with version text and downurl is the reply that offers the package.
    server_.SetCheckReply(200, R"({"status":201,"text":"1.30","downurl":")" + url + R"("})");
    ASSERT_TRUE(updater.Initialize("velmora-update ver=1.29&auto=1"));
    updater.OnStartUpdateClick();
    updater.WaitForInstall();
  }
};

// Seven entries of mixed kinds: one packed as if not on Unix, an explicit folder entry, a deep
// file with no folder entries above it, an empty file, and a name with a backslash that lands as a
// subfolder. The logged count of 7 equals all seven entries, the folder entry included.
TEST_F(InstallTest, PackageInstallsEveryFileOverTheProgramFolder) {
  const std::string program = Bytes(700 * 1024, 1);
  const std::vector<ZipEntry> entries = {
      {"velmora", program, ZipEntry::kFile, 0755},
      {"velmora-update", Bytes(5000, 2), ZipEntry::kFile, 0644, /*made_on_unix=*/false},
      {"skin/images/", "", ZipEntry::kFolder, 0755},
      {"skin/images/logo.png", Bytes(3000, 3)},
      {"lib/plugins/sync/engine.so", Bytes(9000, 4)},  // no folder entries on the way
      {"empty.txt", ""},
      {"docs\\说明.txt", "新版本说明"},
  };
  ASSERT_TRUE(WriteZip(dir_.File("Update_1.30.ZIP"), entries));
  server_.AddPackage("Update_1.30.ZIP", ReadFileBytes(dir_.File("Update_1.30.ZIP")));
  ASSERT_TRUE(WriteFileBytes(dir_.File("program/velmora"), "old program"));
  ASSERT_TRUE(WriteFileBytes(dir_.File("program/user.dat"), "kept"));
  ASSERT_TRUE(WriteFileBytes(dir_.File("program/velmora-update"), "old updater"));
  fs::permissions(dir_.File("program/velmora-update"), fs::perms::owner_all);

  Updater updater(env_, view_, Settings());
  RunUpdate(updater, "Update_1.30.ZIP");

  // One tip colour is set over the whole run, the button is disabled only once, and the success
  // text is its last text.
  EXPECT_EQ(view_.LastTips(), kDone);
  EXPECT_EQ(view_.TipsColors(), std::vector<uint32_t>{0x37BA0C});
  EXPECT_EQ(view_.ButtonTexts().back(), "更新成功！");
  EXPECT_EQ(view_.ButtonEnabled(), std::vector<bool>{false});
  EXPECT_GE(env_.ElapsedMs(), 7000u) << "two close pauses and the wait after them";

  // rfind(prefix, 0) == 0 checks that the unpack folder lies under temp and starts with
  // UpZip_Update_.
  const std::string unpack = updater.unpack_folder();
  EXPECT_EQ(unpack.rfind(dir_.File("temp/UpZip_Update_"), 0), 0u) << unpack;
  // Every file entry must match byte for byte at its place under program/, with backslashes turned
  // into slashes. Each must also leave two log lines: the unpack note under the entry's stored
  // name, and the copy from the unpack folder to the target.
  for (const ZipEntry& entry : entries) {
    if (entry.kind != ZipEntry::kFile) continue;
    std::string relative = entry.name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    std::string target = dir_.File("program/" + relative);
    EXPECT_EQ(ReadFileBytes(target), entry.content) << relative;
    std::vector<std::string> log = view_.Log();
    EXPECT_TRUE(Contains(log, entry.name + " 解压完成")) << relative;
    EXPECT_TRUE(Contains(log, "复制" + unpack + relative + "\n到 " + target)) << relative;
  }
  // A file the package lacks survives, so the copy overlays the folder rather than replacing it.
  EXPECT_EQ(ReadFileBytes(dir_.File("program/user.dat")), "kept");
  struct stat info;
  ASSERT_EQ(stat(dir_.File("program/velmora").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  // Packed without permission bits: the replaced program stays executable.
  ASSERT_EQ(stat(dir_.File("program/velmora-update").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  EXPECT_TRUE(fs::is_directory(dir_.File("program/skin/images")));

  // The log opens with the offered version text, the zip's path in temp, the unpack folder and the
  // entry count, in that order.
  std::vector<std::string> log = view_.Log();
  EXPECT_EQ(log[0], "1.30");
  EXPECT_EQ(log[1], "解压：" + dir_.File("temp/Update_1.30.ZIP"));
  EXPECT_EQ(log[2], "到：" + unpack);
  EXPECT_EQ(log[3], "从更新包中解压出文件7个");
  EXPECT_EQ(log[4], "准备复制文件：");
  EXPECT_EQ(log.back(), "\r\n更新完成，请关闭本窗口，重新打开Karvo订单同步助手！");

  // Closing the window copies the unpacked tree once more, after the
  // updater has gone: files that were in use get replaced then.
  ASSERT_TRUE(WriteFileBytes(dir_.File("program/velmora"), "still the old one"));
  // Overwriting velmora first shows that the copy really runs again; it runs after OnCloseClick
  // returns, so WaitFor polls.
  updater.OnCloseClick();
  EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(dir_.File("program/velmora")) == program; }));
}

TEST_F(InstallTest, DownloadProgressMovesInStepsOfAtLeastFiveUpToOneHundred) {
  const std::string bytes = Bytes(3 * 1024 * 1024, 9);
  server_.AddPackage("setup", bytes);
  Updater updater(env_, view_, Settings());
  RunUpdate(updater, "setup");

  std::vector<int> progress = view_.Progress();
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.back(), 100);
  // Each step but the last rises by at least 5. The last only has to rise and reach 100, and the
  // first report is already 5 or more.
  for (size_t i = 1; i + 1 < progress.size(); ++i) {
    EXPECT_GE(progress[i] - progress[i - 1], 5) << "step " << i;
  }
  EXPECT_GT(progress.back(), progress[progress.size() - 2]);
  EXPECT_GE(progress.front(), 5);
  EXPECT_EQ(ReadFileBytes(dir_.File("temp/setup")), bytes);
}

// A file that is not a zip goes to the view as an installer from its temp path, and nothing is
// unpacked.
TEST_F(InstallTest, APackageThatIsNotAZipIsOpenedAsAnInstaller) {
  struct Case {
    const char* name;
    int http_status;
  } cases[] = {
      {"VelmoraSetup", 200},
      {"installer.run", 200},
      // A 404 page is still a finished download.
      {"gone", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.AddPackage(c.name, "#!/bin/sh\necho installing\n", c.http_status);
    RecordingProgressView view;
    Updater updater(env_, view, Settings());
    ASSERT_NO_FATAL_FAILURE(RunUpdate(updater, c.name));
    EXPECT_EQ(view.LastTips(), "准备打开更新程序");
    EXPECT_EQ(view.Installers(), std::vector<std::string>{dir_.File("temp/") + c.name});
    EXPECT_EQ(ReadFileBytes(dir_.File("temp/") + c.name), "#!/bin/sh\necho installing\n");
    EXPECT_TRUE(updater.unpack_folder().empty());
  }
}

// The package address is a closed port. No fake time passes, so the pauses that close the main
// program never run, and temp stays empty.
TEST_F(InstallTest, FailedDownloadStopsBeforeTouchingTheMainProgram) {
  Updater updater(env_, view_, Settings());
  ASSERT_NO_FATAL_FAILURE(
      RunUpdateFrom(updater, "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/Update.zip"));
  EXPECT_EQ(view_.LastTips(), "下载更新文件失败");
  EXPECT_EQ(env_.ElapsedMs(), 0u);
  EXPECT_TRUE(ListTree(dir_.File("temp")).empty());
}

// The tip names the missing folder, temp ends empty and no unpack folder is recorded, so
// OnCloseClick has nothing to copy.
TEST_F(InstallTest, UnresolvedProgramFolderInstallsNothing) {
  ASSERT_TRUE(WriteZip(dir_.File("Update.zip"), {{"velmora", "new program"}}));
  server_.AddPackage("Update.zip", ReadFileBytes(dir_.File("Update.zip")));
  UpdaterSettings settings = Settings();
  settings.program_folder.clear();
  Updater updater(env_, view_, settings);
  ASSERT_NO_FATAL_FAILURE(RunUpdate(updater, "Update.zip"));
  EXPECT_EQ(view_.LastTips(), "找不到程序目录，无法更新");
  EXPECT_TRUE(ListTree(dir_.File("temp")).empty());
  updater.OnCloseClick();  // no delayed copy either
  EXPECT_TRUE(updater.unpack_folder().empty());
}

// The program folder as a user without write rights sees it, on the calling
// thread only: as root, the process is another user there (root may write
// anywhere); otherwise the folder loses its write bits.
class UnwritableProgramFolder {
 public:
  // As root, setfsuid sets only the calling thread's filesystem uid, to kNobody; otherwise the
  // folder's write bits are removed.
  explicit UnwritableProgramFolder(const std::string& folder) : folder_(folder) {
    if (geteuid() == 0) {
      setfsuid(kNobody);
    } else {
      fs::permissions(folder_,
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
  }
  // Restores the calling thread's filesystem uid to 0, or puts back the owner's write bit.
  ~UnwritableProgramFolder() {
    if (geteuid() == 0) {
      setfsuid(0);
    } else {
      fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::add);
    }
  }

 private:
  static constexpr uid_t kNobody = 65534;
  std::string folder_;
};

TEST_F(InstallTest, ProgramFolderTheUserCannotWriteIsRefusedBeforeTheDownload) {
  ASSERT_TRUE(WriteZip(dir_.File("Update.zip"), {{"velmora", "new program"}}));
  server_.AddPackage("Update.zip", ReadFileBytes(dir_.File("Update.zip")));
  ASSERT_TRUE(WriteFileBytes(dir_.File("program/velmora"), "old program"));
  UpdaterSettings settings = Settings();
  settings.download_page = "partner.example.net/download";
  Updater updater(env_, view_, settings);
  server_.SetCheckReply(200, R"({"status":201,"text":"1.30","downurl":")" +
                                 server_.PackageUrl("Update.zip") + R"("})");
  ASSERT_TRUE(updater.Initialize("velmora-update ver=1.29&auto=1"));
  {
    UnwritableProgramFolder unwritable(dir_.File("program"));
    // InstallThread is called directly on this thread, so the setfsuid change, which holds only
    // for the calling thread, covers the write check.
    updater.InstallThread();
  }
  // The refusal comes before any download: the log points to the download page from settings, temp
  // stays empty and no fake time passes.
  EXPECT_EQ(view_.LastTips(), "程序目录没有写入权限，请到官网下载新版本");
  EXPECT_EQ(view_.Log().back(), "请到官网下载新版本：partner.example.net/download");
  EXPECT_TRUE(ListTree(dir_.File("temp")).empty()) << "nothing downloaded";
  EXPECT_EQ(env_.ElapsedMs(), 0u) << "the main program is left alone";
  EXPECT_EQ(ReadFileBytes(dir_.File("program/velmora")), "old program");
}

TEST_F(InstallTest, CorruptPackageReportsTheWrapperMessageAndInstallsNothing) {
  const std::string good_zip = dir_.File("good.zip");
  ASSERT_TRUE(WriteZip(good_zip, {{"velmora", Bytes(200 * 1024, 5)}, {"b.txt", "b"}}));
  std::string damaged = ReadFileBytes(good_zip);
  // Every 11th byte from 300 to 4999 is flipped, which damages the compressed data while keeping
  // the start of the file.
  for (size_t i = 300; i < 5000; i += 11) damaged[i] = static_cast<char>(damaged[i] ^ 0x33);

  // The inflater can give either of two messages for this damage, so the case accepts both.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> tips;  // any of these
  } cases[] = {
      {"damaged.zip",
       damaged,
       {"解压更新包错误：an internal error in the de/inflation code",
        "解压更新包错误：the zipfile is corrupt or not a zipfile"}},
  };
  ASSERT_TRUE(WriteFileBytes(dir_.File("program/velmora"), "old program"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.AddPackage(c.name, c.bytes);
    RecordingProgressView view;
    Updater updater(env_, view, Settings());
    ASSERT_NO_FATAL_FAILURE(RunUpdate(updater, c.name));
    EXPECT_TRUE(Contains(c.tips, view.LastTips())) << view.LastTips();
    // The program folder still holds only the old velmora, so nothing was half-copied.
    EXPECT_EQ(ListTree(dir_.File("program")), std::vector<std::string>{"velmora"});
    EXPECT_EQ(ReadFileBytes(dir_.File("program/velmora")), "old program");
    updater.OnCloseClick();  // must not start the copy of a half-unpacked tree
  }
  // A delayed copy would have been started with no delay; give it time to
  // show itself if it was wrongly started.
  EXPECT_FALSE(
      WaitFor([&] { return ReadFileBytes(dir_.File("program/velmora")) != "old program"; }, 500));
}

// The entries try a relative escape, a backslash escape, an absolute path, and a symlink to the
// victim folder followed by a file written through it. Only velmora and plugins/data.txt are
// written, and plugins ends up a real folder, not a link.
TEST_F(InstallTest, HostilePackageChangesNothingOutsideTheTwoFolders) {
  fs::create_directories(dir_.File("victim"));
  // Two levels up from the program folder leaves this test's folder: the name
  // is unique so a leftover can never hide an escape.
  const std::string escaped_name =
      "escaped-" + fs::path(dir_.path()).parent_path().filename().string() + ".txt";
  ASSERT_TRUE(WriteFileBytes(dir_.File("victim/data.txt"), "mine"));
  ASSERT_TRUE(
      WriteZip(dir_.File("evil.zip"), {
                                          {"../victim/data.txt", "overwritten"},
                                          {"../../" + escaped_name, "x"},
                                          {"..\\victim\\data.txt", "overwritten"},
                                          {dir_.File("victim/data.txt"), "overwritten"},
                                          {"plugins", dir_.File("victim"), ZipEntry::kLink, 0777},
                                          {"plugins/data.txt", "through the link"},
                                          {"velmora", "new program", ZipEntry::kFile, 0755},
                                      }));
  server_.AddPackage("evil.zip", ReadFileBytes(dir_.File("evil.zip")));
  // Removing the local zip leaves only program, temp and victim for the listing below.
  fs::remove(dir_.File("evil.zip"));

  Updater updater(env_, view_, Settings());
  RunUpdate(updater, "evil.zip");

  EXPECT_EQ(view_.LastTips(), kDone);
  EXPECT_EQ(ReadFileBytes(dir_.File("victim/data.txt")), "mine");
  EXPECT_EQ(ListTree(dir_.File("victim")), std::vector<std::string>{"data.txt"});
  EXPECT_EQ(ReadFileBytes(dir_.File("program/velmora")), "new program");
  EXPECT_EQ(ReadFileBytes(dir_.File("program/plugins/data.txt")), "through the link");
  EXPECT_FALSE(fs::is_symlink(dir_.File("program/plugins")));
  // Only the two folders (and the victim) exist next to each other.
  std::vector<std::string> top;
  // directory_iterator gives no fixed order, hence the sort.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    top.push_back(entry.path().filename().string());
  }
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"program", "temp", "victim"}));
  EXPECT_FALSE(fs::exists(dir_.path() + "../" + escaped_name));
  std::vector<std::string> log = view_.Log();
  // Skipped entries are logged under their stored names; the count of 2 is velmora and
  // plugins/data.txt.
  EXPECT_TRUE(Contains(log, "../victim/data.txt 路径不安全，已跳过"));
  EXPECT_TRUE(Contains(log, "plugins 符号链接，已跳过"));
  EXPECT_TRUE(Contains(log, "从更新包中解压出文件2个"));
}

}  // namespace
}  // namespace velmora
