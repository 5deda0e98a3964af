// An installed program updated end to end, with real processes: a program
// folder holding velmora, velmora-update and config.cfg at 1.29 (no browser
// module: the main window opens without one), velmora running there at its
// main window (signed in through its login window on an X server of the
// test's own, as a user does), velmora-sandbox offering 1.30, and the update
// window installing it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/instance_socket.h"
#include "app/settings.h"
#include "platform/fake_env.h"
#include "platform/folders.h"
#include "support/child_process.h"
#include "support/sandbox_fixture.h"
#include "support/temp_dir.h"
#include "test_util.h"
#include "ui/qt_app.h"
#include "ui/shell_open.h"
#include "ui/update_wnd.h"
#include "updater/main_program.h"
#include "zip_builder.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr char kDone[] = "已经更新完成！请关闭本窗口，重新打开Karvo订单同步助手！";

bool EventsUntil(const std::function<bool()>& done, int timeout_ms = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done() && std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

// Every file below root with its bytes (folders as names ending in "/"),
// leaving out the given top-level folders.
std::map<std::string, std::string> Snapshot(const std::string& root,
                                            const std::vector<std::string>& left_out) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (it.depth() == 0 &&
        std::find(left_out.begin(), left_out.end(), relative) != left_out.end()) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      files[relative + "/"] = "";
    } else {
      files[relative] = ReadFileBytes(it->path().string());
    }
  }
  return files;
}

// The processes of this user whose program is exactly `path` (also after the
// file was replaced under them).
std::vector<pid_t> ProcessesOf(const std::string& path) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const std::string exe = fs::read_symlink(entry.path() / "exe", error).string();
    if (!error && (exe == path || exe == path + " (deleted)")) found.push_back(std::stoi(name));
  }
  return found;
}

// A fake clock for the updater's pauses that hands each pause, numbered
// from 1, to before_sleep first: there the test waits in real time for
// velmora to end on its own after a close request. The pauses themselves
// take no time, the other process does.
class WaitingEnv : public FakeEnv {
 public:
  std::function<void(int pause)> before_sleep;
  void Sleep(uint32_t ms) override {
    if (before_sleep) before_sleep(++pauses_);
    FakeEnv::Sleep(ms);
  }

 private:
  int pauses_ = 0;
};

// An X server of the test's own (Xvfb picks a free display), so that a key
// press reaches velmora's login window as a user's would; offscreen windows
// take no input from another process.
class XServer {
 public:
  explicit XServer(const std::string& log_path) : log_path_(log_path) {
    pid_ = StartChild("/usr/bin/Xvfb",
                      {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {},
                      log_path);
    // Xvfb writes the display's number as a line of its own once it serves it.
    WaitFor(
        [&] {
          std::istringstream lines(ReadFileBytes(log_path_));
          for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
              display_ = ":" + line;
            }
          }
          return !display_.empty();
        },
        20000);
  }
  ~XServer() {
    if (pid_ > 0 && kill(pid_, SIGTERM) == 0) waitpid(pid_, nullptr, 0);
  }

  // ":<number>"; empty when the server did not come up.
  const std::string& display() const { return display_; }
  const std::string& log_path() const { return log_path_; }

 private:
  std::string log_path_;
  pid_t pid_ = -1;
  std::string display_;
};

class UpdateEndToEndTest : public testing::Test {
 protected:
  UpdateEndToEndTest()
      : sandbox_(PackagedSandbox(package_dir_)),
        tmp_env_("TMPDIR", root_.File("tmp")),
        program_(root_.File("program/")) {
    TestApplication();
    fs::create_directories(root_.File("tmp"));
    fs::create_directories(program_);
    fs::copy_file(VELMORA_PROGRAM, program_ + "velmora");
    fs::copy_file(VELMORA_UPDATE_PROGRAM, program_ + "velmora-update");
    WriteFileBytes(program_ + "config.cfg", "[Version]\r\nver=1.29\r\n");
    WriteFileBytes(root_.File("neighbour/velmora"), "another installation");
    child_env_ = {{"QT_QPA_PLATFORM", "offscreen"},
                  {"TMPDIR", root_.File("tmp")},
                  {"VELMORA_DATA_DIR", root_.File("data/")},
                  {"VELMORA_REGISTRY_FILE", root_.File("registry")},
                  {"VELMORA_SERVICES", sandbox_.services_file()}};
  }

  ~UpdateEndToEndTest() override {
    for (const std::string& program : {program_ + "velmora", program_ + "velmora-update"}) {
      for (pid_t pid : ProcessesOf(program)) kill(pid, SIGKILL);
    }
    if (velmora_ > 0) waitpid(velmora_, nullptr, 0);
  }

  // The 1.30 package: nested folders without folder entries, an empty file,
  // the main program replaced by a real program of a few megabytes (so the
  // download takes many steps), and the new version in config.cfg.
  static const std::vector<ZipEntry>& PackageEntries() {
    static const std::vector<ZipEntry> entries = [] {
      const std::string program = ReadFileBytes(VELMORA_UPDATE_PROGRAM);
      return std::vector<ZipEntry>{
          {"velmora", program + "\nvelmora 1.30\n", ZipEntry::kFile, 0755},
          {"velmora-update", program, ZipEntry::kFile, 0755},
          {"config.cfg", "[Version]\r\nver=1.30\r\n"},
          {"skin/images/logo.png", Bytes(4000, 3)},
          {"lib/plugins/platforms/libqoffscreen.so", Bytes(20000, 4)},
          {"logs/empty.log", ""},
      };
    }();
    return entries;
  }

  // A sandbox whose update service offers that package.
  static SandboxOptions PackagedSandbox(const TempDir& dir) {
    fs::create_directories(dir.File("packages"));
    EXPECT_TRUE(WriteZip(dir.File("packages/velmora-1.30.zip"), PackageEntries()));
    SandboxOptions options = SandboxFixture::DefaultOptions();
    options.data_dir = dir.path();
    return options;
  }

  UpdaterSettings Settings() {
    UpdaterSettings settings;
    settings.program_folder = program_;
    settings.temp_folder = root_.File("tmp/");
    settings.update_service = sandbox_.endpoints().update_service;
    settings.download_page = sandbox_.endpoints().partner_site;
    settings.socket_folder = InstanceSocketFolder();
    settings.delayed_copy_seconds = 0;
    return settings;
  }

  // velmora started from the program folder on the X server, until its
  // login window listens; then Enter signs in the remembered account with
  // an affiliate session, until the main window listens and the login
  // window is gone. The logs live in the temporary folder, which the
  // comparison of the folders leaves out.
  void StartVelmoraAtItsMainWindow(const XServer& x) {
    ASSERT_FALSE(x.display().empty()) << ReadFileBytes(x.log_path());
    fs::create_directories(root_.File("data"));
    velmora::Settings remembered;
    remembered.SetPathAndVersion(root_.File("data/"));
    remembered.username = kAuthorisedUser.mobile;
    remembered.password = kDemoPassword;
    remembered.SaveAccount();
    std::map<std::string, std::string> env = child_env_;
    env["QT_QPA_PLATFORM"] = "xcb";
    env["DISPLAY"] = x.display();
    velmora_ = StartChild(program_ + "velmora", {}, env, velmora_log_);
    ASSERT_GT(velmora_, 0);
    ASSERT_TRUE(
        WaitFor([&] { return InstanceListening(InstanceSocketPath("VelmoraLogin")); }, 20000))
        << ReadFileBytes(velmora_log_);
    auto at_main_window = [&] {
      return InstanceListening(InstanceSocketPath("VelmoraFrame")) &&
             !InstanceListening(InstanceSocketPath("VelmoraLogin"));
    };
    // The key goes to the window that has the focus; a press that came
    // before the window could take it is repeated while the login window is
    // still there.
    for (int attempt = 0; attempt < 5 && !at_main_window(); ++attempt) {
      if (!InstanceListening(InstanceSocketPath("VelmoraLogin"))) break;
      const ChildResult pressed =
          RunChild("/usr/bin/timeout",
                   {"20", "xdotool", "search", "--sync", "--name", "^用户登录 - Karvo分销系统$",
                    "windowfocus", "--sync", "key", "Return"},
                   {{"DISPLAY", x.display()}});
      ASSERT_EQ(pressed.exit_status, 0) << pressed.out << pressed.err;
      WaitFor(at_main_window, 5000);
    }
    ASSERT_TRUE(WaitFor(at_main_window, 20000)) << ReadFileBytes(velmora_log_);
  }

  TempDir package_dir_;
  SandboxFixture sandbox_;
  TempDir root_;
  ScopedEnvVar tmp_env_;
  const std::string program_;
  std::map<std::string, std::string> child_env_;
  const std::string velmora_log_ = root_.File("tmp/velmora.log");
  pid_t velmora_ = -1;
};

TEST_F(UpdateEndToEndTest, RunningInstallationIsClosedAndReplacedByTheNewVersion) {
  // velmora starts the updater of its folder with its version; the service
  // has nothing newer yet, so that updater ends by itself.
  sandbox_.Fault("update=current");
  XServer x(root_.File("tmp/xvfb.log"));
  ASSERT_NO_FATAL_FAILURE(StartVelmoraAtItsMainWindow(x));
  ASSERT_TRUE(WaitFor([&] { return !sandbox_.Requests("/velmora?v=1.29&t=").empty(); }, 20000));
  EXPECT_TRUE(WaitFor([&] { return ProcessesOf(program_ + "velmora-update").empty(); }, 20000));

  sandbox_.Fault("update=new");
  const auto outside_before = Snapshot(root_.path(), {"program", "tmp", "data"});
  WaitingEnv env;
  bool velmora_closed_itself = false;
  int velmora_status = -1;
  // The first pause follows the close request to the login window, which
  // has gone; the second follows the one to the main window.
  env.before_sleep = [&](int pause) {
    if (pause < 2 || velmora_closed_itself || velmora_ <= 0) return;
    WaitFor([&] { return waitpid(velmora_, &velmora_status, WNOHANG) == velmora_; }, 15000);
    velmora_closed_itself = true;
    velmora_ = -1;
  };
  CUpdateWnd window(env, Settings(), "velmora-update ver=1.29&auto=1");
  ASSERT_TRUE(window.Create(nullptr, kUpdateWindowTitle));
  window.ShowWindow();
  EXPECT_EQ(FromQt(WidgetText(window.FindControl("label_tips"))), "发现新版本，请更新！");
  auto* button = window.FindControl<QPushButton>("btn_start_update");
  EXPECT_EQ(FromQt(button->text()), "立即更新");
  ASSERT_TRUE(
      EventsUntil([&] { return window.log_text().find("1.30 更新内容") != std::string::npos; }));

  std::vector<int> progress;
  QObject::connect(window.FindControl<QProgressBar>("progress_download"),
                   &QProgressBar::valueChanged, [&](int value) { progress.push_back(value); });
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(EventsUntil([&] { return WidgetText(window.FindControl("label_tips")) == kDone; }))
      << window.log_text();

  // The bar moved in steps up to the end.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // velmora closed itself on the request; nothing of it is left running.
  EXPECT_TRUE(velmora_closed_itself);
  EXPECT_TRUE(WIFEXITED(velmora_status) && WEXITSTATUS(velmora_status) == 0) << velmora_status;
  EXPECT_TRUE(ProcessesOf(program_ + "velmora").empty());
  // The folder holds the package byte for byte; the replaced programs run.
  for (const ZipEntry& entry : PackageEntries()) {
    EXPECT_EQ(ReadFileBytes(program_ + entry.name), entry.content) << entry.name;
  }
  struct stat info;
  ASSERT_EQ(stat((program_ + "velmora").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  EXPECT_EQ(Snapshot(root_.path(), {"program", "tmp", "data"}), outside_before);

  // Closing the window copies the unpacked tree over the folder once more,
  // after the updater has gone, and only once.
  WriteFileBytes(program_ + "velmora", "in use while the copy ran");
  QTest::mouseClick(window.FindControl<QPushButton>("closebtn"), Qt::LeftButton);
  EXPECT_FALSE(window.IsVisible());
  ASSERT_TRUE(
      WaitFor([&] { return ReadFileBytes(program_ + "velmora") == PackageEntries()[0].content; }));
  WriteFileBytes(program_ + "velmora", "changed after the copy");
  EXPECT_FALSE(WaitFor(
      [&] { return ReadFileBytes(program_ + "velmora") != "changed after the copy"; }, 1000));
  EXPECT_EQ(Snapshot(root_.path(), {"program", "tmp", "data"}), outside_before);
}

TEST_F(UpdateEndToEndTest, UpdaterProgramEndsByItselfOnlyWhenNothingIsNew) {
  // A services file whose update service nobody answers.
  const std::string unreachable = root_.File("unreachable.cfg");
  WriteFileBytes(unreachable,
                 "[services]\nupdate_service=127.0.0.1:" + std::to_string(UnusedPort()) + "\n");
  struct Case {
    const char* fault;
    bool reachable;
    bool ends;
  } cases[] = {{"update=current", true, true}, {"update=new", true, false}, {"", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    sandbox_.Fault("clear");
    if (*c.fault) sandbox_.Fault(c.fault);
    std::map<std::string, std::string> env = child_env_;
    if (!c.reachable) env["VELMORA_SERVICES"] = unreachable;
    const uint64_t seen = sandbox_.LastSeq();
    const auto started = std::chrono::steady_clock::now();
    pid_t updater = StartChild(program_ + "velmora-update", {"ver=1.29&auto=1"}, env,
                               root_.File("velmora-update.log"));
    ASSERT_GT(updater, 0);
    int status = 0;
    auto ended = [&] { return waitpid(updater, &status, WNOHANG) == updater; };
    if (c.ends) {
      ASSERT_TRUE(WaitFor(ended, 15000)) << ReadFileBytes(root_.File("velmora-update.log"));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(11));
      continue;
    }
    if (c.reachable) {
      EXPECT_TRUE(WaitFor([&] { return sandbox_.LastSeq() > seen; }, 15000));
    }
    // The answer (or the refused connection) is there at once; the window
    // stays for the user.
    EXPECT_FALSE(WaitFor(ended, 3000));
    kill(updater, SIGKILL);
    waitpid(updater, nullptr, 0);
  }
}

}  // namespace
}  // namespace velmora
