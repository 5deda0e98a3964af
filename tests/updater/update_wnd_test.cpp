// The update window on real widgets against velmora-sandbox: what it shows
// for each answer of the update service, the clicks it forwards, and the
// package it hands to the desktop's opener.
#include "ui/update_wnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/services.h"
#include "platform/fake_env.h"
#include "support/sandbox_fixture.h"
#include "support/temp_dir.h"
#include "test_util.h"
#include "ui/qt_app.h"
#include "ui/shell_open.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// kFound is the tip expected when the check offers a newer version, and kNetworkError the one
// expected when the service cannot be reached.
constexpr char kFound[] = "发现新版本，请更新！";
constexpr char kNetworkError[] = "网络错误，无法连接Karvo服务器，请稍候再试！";

// Each test has its own program and temp folders, a sandbox service whose answers Fault switches,
// a fake env, and a recorder of what the window hands to the desktop's opener.
class UpdateWndTest : public testing::Test {
 protected:
  UpdateWndTest() {
    TestApplication();
    fs::create_directories(dir_.File("program"));
    fs::create_directories(dir_.File("temp"));
    // The program folder starts at version 1.29, the same version the command lines pass as ver=.
    WriteFileBytes(dir_.File("program/config.cfg"), "[Version]\r\nver=1.29\r\n");
  }

  UpdaterSettings Settings() {
    const ServiceEndpoints& endpoints = sandbox_.endpoints();
    UpdaterSettings settings;
    settings.program_folder = dir_.File("program/");
    settings.temp_folder = dir_.File("temp/");
    settings.update_service = endpoints.update_service;
    settings.download_page = endpoints.partner_site;
    settings.socket_folder = dir_.File("sockets/");
    // With no delay, the copy that closing starts shows up within a WaitFor.
    settings.delayed_copy_seconds = 0;
    return settings;
  }

  // The window created as velmora-update creates it, with this command line.
  std::unique_ptr<CUpdateWnd> Open(const std::string& command_line, UpdaterSettings settings = {}) {
    // An empty program_folder stands for settings the caller did not give, so a caller's own
    // settings must set it or they are replaced by Settings().
    if (settings.program_folder.empty()) settings = Settings();
    auto window = std::make_unique<CUpdateWnd>(env_, settings, command_line);
    EXPECT_TRUE(window->Create(nullptr, kUpdateWindowTitle));
    // A window that ended itself in Create is not shown, which is why IsVisible stays false in the
    // case with nothing new.
    if (!window->closed_at_start()) window->ShowWindow();
    // One round of events lets what creating and showing queued reach the widgets before the test
    // reads them.
    QApplication::processEvents();
    return window;
  }

  static std::string Shown(CUpdateWnd& window, const char* control) {
    return FromQt(WidgetText(window.FindControl(control)));
  }
  static QPushButton* Button(CUpdateWnd& window) {
    return window.FindControl<QPushButton>("btn_start_update");
  }

  TempDir dir_;
  SandboxFixture sandbox_;
  FakeEnv env_;
  ShellOpenRecorder opened_;
};

TEST_F(UpdateWndTest, StartedByTheMainProgramTheWindowShowsWhatTheCheckFound) {
  // Each case gives the sandbox's answer, the command line, whether the window stays shown, and
  // the tip and button text expected. Only command lines with auto=1 check at once.
  struct Case {
    const char* fault;
    const char* command_line;
    bool shown;
    const char* tips;
    const char* button;
  } cases[] = {
      {"update=new", "velmora-update ver=1.29&auto=1", true, kFound, "立即更新"},
      // Nothing new: the program ends without anyone touching it.
      {"update=current", "velmora-update ver=1.29&auto=1", false, "当前版本已经是最新的了！",
       "检测更新"},
      // Started by hand nothing is asked until the button is clicked.
      {"update=new", "velmora-update", true, "", "检测更新"},
  };
  // In every case the button stays enabled and the title stays the same, even for a window that
  // ended at start.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.command_line);
    sandbox_.Fault(c.fault);
    auto window = Open(c.command_line);
    EXPECT_EQ(window->closed_at_start(), !c.shown);
    EXPECT_EQ(window->IsVisible(), c.shown);
    EXPECT_EQ(Shown(*window, "label_tips"), c.tips);
    EXPECT_EQ(Shown(*window, "btn_start_update"), c.button);
    EXPECT_TRUE(Button(*window)->isEnabled());
    EXPECT_EQ(window->GetWidget()->windowTitle(), ToQt("软件更新 - Karvo订单同步助手"));
  }
  // The release text replaces the waiting line in the log box.
  sandbox_.Fault("update=new");
  auto window = Open("velmora-update ver=1.29&auto=1");
  // The log box starts with a waiting line. Once it changes, it is compared with release_text plus
  // a line end, with each \r\n turned into \n.
  ASSERT_TRUE(PumpUntil([&] { return Shown(*window, "richedit_text") != "等待操作...\n"; }));
  EXPECT_EQ(ToQt(Shown(*window, "richedit_text")),
            ToQt(window->updater().release_text() + "\r\n").replace("\r\n", "\n"));
}

TEST_F(UpdateWndTest, UnreachableServiceLeavesTheWindowWithItsTip) {
  UpdaterSettings settings = Settings();
  // An unused port makes the connection fail, so the window stays open with kNetworkError and a
  // button that offers a check again.
  settings.update_service = "127.0.0.1:" + std::to_string(UnusedPort());
  auto window = Open("velmora-update ver=1.29&auto=1", settings);
  EXPECT_FALSE(window->closed_at_start());
  EXPECT_TRUE(window->IsVisible());
  EXPECT_EQ(Shown(*window, "label_tips"), kNetworkError);
  EXPECT_EQ(Shown(*window, "btn_start_update"), "检测更新");
}

TEST_F(UpdateWndTest, FirstClickOfAManualStartChecksAndInstallsAtOnce) {
  // A command line without ver= is a manual start, where one click both checks and installs; the
  // bar's values are recorded to see it reach 100.
  auto window = Open("/opt/velmora/velmora-update");
  QProgressBar* bar = window->FindControl<QProgressBar>("progress_download");
  std::vector<int> values;
  QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) { values.push_back(value); });

  QTest::mouseClick(Button(*window), Qt::LeftButton);
  // The button is disabled at once on the click and is still disabled after success.
  EXPECT_FALSE(Button(*window)->isEnabled());
  ASSERT_TRUE(PumpUntil([&] { return Shown(*window, "btn_start_update") == "更新成功！"; }))
      << Shown(*window, "label_tips");
  EXPECT_EQ(Shown(*window, "label_tips"),
            "已经更新完成！请关闭本窗口，重新打开Karvo订单同步助手！");
  QLabel* tips = window->FindControl<QLabel>("label_tips");
  // ensurePolished applies the style before the tip's palette is read and compared with 0x37BA0C.
  tips->ensurePolished();
  EXPECT_EQ(tips->palette().color(tips->foregroundRole()), QColor(0x37BA0C));
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), 100);
  EXPECT_FALSE(Button(*window)->isEnabled());
  EXPECT_NE(Shown(*window, "richedit_text").find("更新完成，请关闭本窗口"), std::string::npos);
  // A file in nested package folders shows the tree was unpacked into the program folder.
  EXPECT_TRUE(fs::is_regular_file(dir_.File("program/lib/plugins/platforms/README.txt")));

  // Closing runs the copy after the window has gone.
  ASSERT_TRUE(WriteFileBytes(dir_.File("program/velmora"), "in use"));
  // Writing "in use" over velmora first lets the test see the copy that runs after closing
  // overwrite it.
  QTest::mouseClick(window->FindControl<QPushButton>("closebtn"), Qt::LeftButton);
  EXPECT_FALSE(window->IsVisible());
  EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(dir_.File("program/velmora")) != "in use"; }));
}

TEST_F(UpdateWndTest, APackageThatIsNotAZipGoesToTheDesktopsOpenerAndTheWindowEnds) {
  // The service then offers a package that is not a zip, which the window hands to the opener
  // instead of unpacking.
  sandbox_.Fault("package=installer");
  auto window = Open("velmora-update ver=1.29&auto=1");
  // The click is queued to run inside ShowModal's loop. The give_up timer ends the loop with -1
  // after 20 s, so a hung window fails the check instead of blocking.
  QTimer::singleShot(0, [&] { QTest::mouseClick(Button(*window), Qt::LeftButton); });
  QTimer give_up;
  give_up.setSingleShot(true);
  QObject::connect(&give_up, &QTimer::timeout, [&] { window->Close(-1); });
  give_up.start(20000);
  // The modal loop ends when the updater ends itself, as the program then does.
  EXPECT_EQ(window->ShowModal(), 0);
  ASSERT_EQ(opened_.opened().size(), 1u);
  // The package is saved in the temp folder under its name before it is opened, exactly once.
  EXPECT_EQ(opened_.opened()[0], dir_.File("temp/velmora-1.30-setup.exe"));
  EXPECT_FALSE(window->IsVisible());
  EXPECT_EQ(Shown(*window, "label_tips"), "准备打开更新程序");
}

TEST_F(UpdateWndTest, DownloadPageLinkOpensThePartnerSite) {
  auto window = Open("velmora-update");
  QTest::mouseClick(window->FindControl<QPushButton>("open_download_page"), Qt::LeftButton);
  // The link opens partner_site once and leaves the window open.
  EXPECT_EQ(opened_.opened(), std::vector<std::string>{sandbox_.endpoints().partner_site});
  EXPECT_TRUE(window->IsVisible());
}

// scripts/screenshots runs this under Xvfb with VELMORA_SCREENSHOT_DIR set:
// the window after an update has finished.
TEST_F(UpdateWndTest, ScreenshotAfterAnUpdate) {
  const char* folder = std::getenv("VELMORA_SCREENSHOT_DIR");
  // The test runs only when VELMORA_SCREENSHOT_DIR is set and not empty.
  if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "only for scripts/screenshots";
  auto window = Open("velmora-update ver=1.29&auto=1");
  window->CenterWindow();
  QTest::mouseClick(Button(*window), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return Shown(*window, "btn_start_update") == "更新成功！"; }));
  // Twenty more rounds of events, each up to 20 ms, let the finished state paint before the grab.
  for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
  const std::string path = std::string(folder) + "/update_wnd_done.png";
  // grab renders the widget into a pixmap, which is saved as update_wnd_done.png in that folder.
  ASSERT_TRUE(window->GetWidget()->grab().save(ToQt(path))) << path;
}

}  // namespace
}  // namespace velmora
