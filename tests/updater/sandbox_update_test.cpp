// The updater against velmora-sandbox: its update service and its packages.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/services.h"
#include "platform/fake_env.h"
#include "support/recording_views.h"
#include "support/sandbox_fixture.h"
#include "support/temp_dir.h"
#include "test_util.h"
#include "updater/updater.h"
#include "zip_builder.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Tip expected when the check finds a newer package and keeps a download URL.
constexpr char kFound[] = "发现新版本，请更新！";
// Last tip expected after a completed install.
constexpr char kDone[] = "已经更新完成！请关闭本窗口，重新打开Karvo订单同步助手！";

class SandboxUpdateTest : public testing::Test {
 protected:
  SandboxUpdateTest() {
    fs::create_directories(dir_.File("program"));
    fs::create_directories(dir_.File("temp"));
    // The version 1.28 that Initialize falls back to when the command line has no "ver=", written
    // with CRLF line ends.
    WriteFileBytes(dir_.File("program/config.cfg"), "[Version]\r\nver=1.28\r\n");
  }

  // Built fresh for each updater from the services file the sandbox writes, so the update service
  // and its TLS setting follow the running sandbox.
  UpdaterSettings Settings() {
    ServiceEndpoints endpoints = ReadServicesFile(sandbox_.services_file());
    UpdaterSettings settings;
    settings.program_folder = dir_.File("program/");
    settings.temp_folder = dir_.File("temp/");
    settings.update_service = endpoints.update_service;
    settings.client.tls_verify = endpoints.tls_verify;
    settings.socket_folder = dir_.File("sockets/");
    settings.delayed_copy_seconds = 0;
    return settings;
  }

  // Runs the update as after a start by the main program and a click.
  void RunUpdate(Updater& updater) {
    // Initialize returns true when the window stays, so this asserts that 1.29 is older than what
    // the sandbox offers; on failure only this helper returns.
    ASSERT_TRUE(updater.Initialize("velmora-update ver=1.29&auto=1"));
    updater.OnStartUpdateClick();
    // Blocks until the install ends, so the view's tips and log are complete when the test reads
    // them.
    updater.WaitForInstall();
  }

  // The package bytes as the sandbox serves them, fetched past the updater.
  std::string ServedPackage(const std::string& url) {
    httplib::Client client("http://" + sandbox_.PrimaryHost());
    auto path = url.substr(url.find('/', url.find("//") + 2));
    auto result = client.Get(path);
    // A failed fetch yields an empty string rather than throwing.
    return result ? result->body : std::string();
  }

  // Declared first, so the sandbox outlives the folder, env and view during destruction.
  SandboxFixture sandbox_;
  TempDir dir_;
  FakeEnv env_;
  RecordingProgressView view_;
};

TEST_F(SandboxUpdateTest, RepliesOfTheUpdateService) {
  struct Case {
    const char* fault;
    const char* command_line;
    bool window_stays;
    const char* tips;
    bool has_url;
  } cases[] = {
      // Started by the main program and up to date: the window closes.
      {"update=current", "velmora-update ver=1.29&auto=1", false, "当前版本已经是最新的了！",
       false},
      {"update=new", "velmora-update ver=1.30&auto=1", false, "当前版本已经是最新的了！", false},
      {"update=new", "velmora-update ver=1.29&auto=1", true, kFound, true},
      // Without "ver=" the version of config.cfg (1.28) is asked about.
      {"update=new", "velmora-update auto=1", true, kFound, true},
      // A reply that cannot be used keeps the window with its tip.
      {"update=not-json", "velmora-update auto=1", true,
       "网络错误，查询更新返回Json数据异常，请稍候再试！", false},
      {"update=no-downurl", "velmora-update auto=1", true,
       "服务器返回数据未包含任何更新信息，请稍候再试！", false},
  };
  // Started by hand: nothing is asked until the button is clicked.
  {
    // Scoped so this updater is gone before the table runs; a bare command line keeps the window,
    // reads config.cfg, and sends no query.
    Updater updater(env_, view_, Settings());
    EXPECT_TRUE(updater.Initialize("velmora-update"));
    EXPECT_EQ(updater.current_version(), "1.28");
    EXPECT_TRUE(sandbox_.Requests("/velmora").empty());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.command_line);
    // Selects how the sandbox answers the following requests.
    sandbox_.Fault(c.fault);
    // A fresh view per case, so LastTips, ButtonTexts and Log hold only this case's output.
    RecordingProgressView view;
    Updater updater(env_, view, Settings());
    EXPECT_EQ(updater.Initialize(c.command_line), c.window_stays);
    EXPECT_EQ(view.LastTips(), c.tips);
    EXPECT_EQ(!updater.download_url().empty(), c.has_url);
    if (c.has_url) {
      EXPECT_EQ(view.ButtonTexts(), std::vector<std::string>{"立即更新"});
      EXPECT_NE(updater.release_text().find("1.30 更新内容："), std::string::npos);
      // The release text is the only log line after a successful check.
      EXPECT_EQ(view.Log(), std::vector<std::string>{updater.release_text()});
    }
  }
  // Each check asked with the version it was given.
  auto checks = sandbox_.Requests("/velmora?");
  ASSERT_EQ(checks.size(), std::size(cases));
  EXPECT_EQ(checks[2].path.find("/velmora?v=1.29&t="), 0u) << checks[2].path;
  EXPECT_EQ(checks[3].path.find("/velmora?v=1.28&t="), 0u) << checks[3].path;
  EXPECT_EQ(checks[1].path.find("/velmora?v=1.30&t="), 0u) << checks[1].path;
}

TEST_F(SandboxUpdateTest, RealPackageInstallsByteForByte) {
  // Both faults run the same install and byte comparison; their names differ only in letter case.
  for (const char* package : {"package=zip", "package=ZIP"}) {
    SCOPED_TRACE(package);
    sandbox_.Fault(package);
    // Empties the program folder, config.cfg included, so every file found afterwards came from
    // the package; the command line still supplies the version.
    fs::remove_all(dir_.File("program"));
    fs::create_directories(dir_.File("program"));
    RecordingProgressView view;
    Updater updater(env_, view, Settings());
    RunUpdate(updater);
    ASSERT_EQ(view.LastTips(), kDone);

    // The expected contents come straight from the sandbox, not from the updater's own download.
    auto items = ReadZipItems(ServedPackage(updater.download_url()));
    ASSERT_GE(items.size(), 5u);
    std::vector<std::string> log = view.Log();
    const std::string unpack = updater.unpack_folder();
    for (const auto& [name, content] : items) {
      std::string target = dir_.File("program/" + name);
      // Entries ending in '/' are folders and only their existence is checked.
      if (name.back() == '/') {
        EXPECT_TRUE(fs::is_directory(target)) << name;
        continue;
      }
      EXPECT_TRUE(fs::is_regular_file(target)) << name;
      EXPECT_EQ(ReadFileBytes(target), content) << name;
      // Every copied file must have a log line naming its source in the unpack folder and its
      // target on the next line.
      EXPECT_TRUE(Contains(log, "复制" + unpack + name + "\n到 " + target)) << name;
    }
    // An empty file and a file three folders deep are among them.
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const auto& item) {
      return item.first.back() != '/' && item.second.empty();
    }));
    EXPECT_TRUE(fs::is_regular_file(dir_.File("program/lib/plugins/platforms/README.txt")));
  }
}

TEST_F(SandboxUpdateTest, BrokenAndForeignPackages) {
  struct Case {
    const char* fault;
    const char* tips;
    bool opened_as_installer;
  } cases[] = {
      {"package=not-zip", "解压更新包错误：打开ZIP文件错误", false},
      {"package=installer", "准备打开更新程序", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    sandbox_.Fault(c.fault);
    RecordingProgressView view;
    Updater updater(env_, view, Settings());
    RunUpdate(updater);
    EXPECT_EQ(view.LastTips(), c.tips);
    EXPECT_EQ(view.Installers().size(), c.opened_as_installer ? 1u : 0u);
    // In both cases nothing reaches the program folder; only the installer case passes the package
    // to OpenInstaller, once.
    EXPECT_EQ(ListTree(dir_.File("program")), std::vector<std::string>{"config.cfg"});
  }
}

TEST_F(SandboxUpdateTest, HostilePackageChangesNothingOutsideTheTwoFolders) {
  // The package aims at the parent of the unpack and program folders, at a
  // drive path and at a fixed absolute path.
  const std::string absolute = "/tmp/velmora-absolute.txt";
  // The absolute target is only checked when it did not exist beforehand, so a leftover file
  // cannot fail the test.
  const bool absolute_existed = fs::exists(absolute);
  sandbox_.Fault("package=hostile");
  Updater updater(env_, view_, Settings());
  RunUpdate(updater);

  EXPECT_EQ(view_.LastTips(), kDone);
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    top.push_back(entry.path().filename().string());
  }
  std::sort(top.begin(), top.end());
  // Only the two folders may exist beside each other; the sockets folder from Settings is never
  // created either.
  EXPECT_EQ(top, (std::vector<std::string>{"program", "temp"}));
  // Of the hostile package, only readme.txt lands in the program folder.
  EXPECT_EQ(ListTree(dir_.File("program")), (std::vector<std::string>{"config.cfg", "readme.txt"}));
  if (!absolute_existed) {
    EXPECT_FALSE(fs::exists(absolute));
  }
  std::vector<std::string> log = view_.Log();
  // Each skipped item is logged as its stored path followed by the skip status.
  EXPECT_TRUE(Contains(log, "../escaped.txt 路径不安全，已跳过"));
  EXPECT_TRUE(Contains(log, "C:\\Windows\\evil.txt 路径不安全，已跳过"));
}

}  // namespace
}  // namespace velmora
