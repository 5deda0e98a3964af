// Start-up: in-process through the login window, and as real velmora
// processes for the single-instance rule and the updater launch.
#include "ui/startup.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/instance_socket.h"
#include "qt_app.h"
#include "support/child_process.h"
#include "ui/single_instance.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Everything the output logs of a data folder hold.
std::string OutputLogs(const std::string& data_dir) {
  std::string text;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data_dir + "log", error)) {
    if (entry.path().filename().string().rfind("output_", 0) == 0) text += ReadFile(entry.path());
  }
  return text;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

constexpr char kSeparator[] = "======我是一条华丽的分割线=======";

class StartUpTest : public DesktopTest {};

TEST_F(StartUpTest, LoginDecidesWhetherTheMainPhaseRuns) {
  struct Case {
    const char* mobile;
    const char* control;  // clicked once the login window shows
    StartUpEnd end;
    int64_t user_id;
  };
  const Case cases[] = {
      {kAuthorisedUser.mobile, "btn_login", StartUpEnd::kMainWindowClosed, kAuthorisedUser.user_id},
      // Signed in, but the reply had no nickname: no main window.
      {kNamelessUser.mobile, "btn_login", StartUpEnd::kLoginClosed, kNamelessUser.user_id},
      {kAuthorisedUser.mobile, "closebtn", StartUpEnd::kLoginClosed, 0},
  };
  for (const Case& c : cases) {
    ResetAppForTest();
    QTimer::singleShot(0, [&] {
      ASSERT_TRUE(PumpUntil([] { return FindShownWindow("VelmoraLogin") != nullptr; }));
      QWidget* login = FindShownWindow("VelmoraLogin");
      EXPECT_EQ(login->windowTitle(), QString::fromUtf8("用户登录 - Karvo分销系统"));
      login->findChild<QLineEdit*>("edit_mobile")->setText(c.mobile);
      login->findChild<QLineEdit*>("edit_password")->setText(kDemoPassword);
      QTest::mouseClick(login->findChild<QWidget*>(c.control), Qt::LeftButton);
    });
    if (c.end == StartUpEnd::kMainWindowClosed) {
      // The main window comes up; quit it through its exit dialog.
      WhenShown("VelmoraFrame", [](QWidget* main) {
        EXPECT_EQ(main->windowTitle(), QString::fromUtf8("Karvo分销系统"));
        WhenShown("Velmora", [](QWidget* dialog) {
          dialog->findChild<QAbstractButton*>("option_close")->setChecked(true);
          QTest::mouseClick(dialog->findChild<QWidget*>("btn_ok"), Qt::LeftButton);
        });
        QTest::mouseClick(main->findChild<QWidget*>("closebtn"), Qt::LeftButton);
      });
    }
    EXPECT_EQ(RunStartUp("velmora"), c.end) << c.mobile << " " << c.control;
    EXPECT_EQ(App().user_id, c.user_id);
  }
  // Each start prepared its folders and wrote its two lines.
  EXPECT_TRUE(fs::is_directory(data_dir() + "temp"));
  EXPECT_EQ(Count(OutputLogs(data_dir()), kSeparator), 3u);
}

// A stand-in for the first instance's main window: it listens under the
// main window's class as that window does.
TEST_F(StartUpTest, SecondStartWhileTheMainWindowExistsShowsTheBoxSendsShowAndLeavesNothing) {
  std::vector<int> received;
  InstanceListener first(kMainWindowClass, [&](int message) { received.push_back(message); });
  ASSERT_TRUE(first.listening());

  ChildResult second;
  std::thread run([&] {
    second = RunChild(VELMORA_PROGRAM, {},
                      {{"VELMORA_BOX_ANSWERS", "ok"}, {"QT_QPA_PLATFORM", "offscreen"}});
  });
  ASSERT_TRUE(PumpUntil([&] { return !received.empty(); }));
  run.join();

  EXPECT_EQ(received, std::vector<int>{kShowMainWindowMessage});
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_NE(second.out.find("box: 合伙人系统: 检测到已经运行Karvo合伙人分佣系统，点确定显示！"),
            std::string::npos)
      << second.out;
  EXPECT_FALSE(fs::exists(data_dir())) << "the second start created its data folder";
}

// The updater's close request reaches a window only from its own
// installation's updater; other messages pass as they are.
TEST_F(StartUpTest, CloseRequestCountsOnlyForThisProgramFolder) {
  std::vector<int> received;
  InstanceListener login("VelmoraLogin", [&](int message) { received.push_back(message); });
  ASSERT_TRUE(login.listening());
  const std::string socket = InstanceSocketPath("VelmoraLogin");
  const std::string own = fs::canonical("/proc/self/exe").parent_path().string() + "/";
  ASSERT_TRUE(SendInstanceMessage(socket, kCloseMessage, folder_.path()));
  ASSERT_TRUE(SendInstanceMessage(socket, kCloseMessage));
  ASSERT_TRUE(SendInstanceMessage(socket, kCloseMessage, own));
  ASSERT_TRUE(SendInstanceMessage(socket, kShowMainWindowMessage));
  ASSERT_TRUE(PumpUntil([&] { return received.size() >= 2; }));
  for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, (std::vector<int>{kCloseMessage, kShowMainWindowMessage}));
}

// A sender that writes its line in pieces, one that floods without a line
// break and one that says nothing: the listener delivers the whole line,
// drops the flood and keeps serving the next sender.
TEST_F(StartUpTest, ListenerReadsWholeLinesAndSurvivesSendersThatMisbehave) {
  std::vector<int> received;
  InstanceListener login("VelmoraLogin", [&](int message) { received.push_back(message); });
  ASSERT_TRUE(login.listening());
  const std::string socket = InstanceSocketPath("VelmoraLogin");
  auto connect_to = [&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  };
  const int silent = connect_to();
  const int pieces = connect_to();
  ASSERT_EQ(write(pieces, "18", 2), 2);
  for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(received.empty()) << "half a line is no message";
  ASSERT_EQ(write(pieces, "26\n", 3), 3);
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 1; }));

  const int flood = connect_to();
  const std::string junk(64 * 1024, '7');
  ssize_t sent = send(flood, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  EXPECT_GT(sent, 0);
  for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(SendInstanceMessage(socket, kShowMainWindowMessage));
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received, (std::vector<int>{kShowMainWindowMessage, kShowMainWindowMessage}));
  for (int fd : {silent, pieces, flood}) close(fd);
}

TEST_F(StartUpTest, EveryStartLaunchesTheUpdaterAndTwoStartsAtLoginBothRun) {
  // A program folder with velmora and an updater that writes down how it was
  // started; the build folder's velmora has no updater beside it.
  fs::path bin = folder_.path() + "bin/";
  fs::create_directories(bin);
  fs::copy_file(VELMORA_PROGRAM, bin / "velmora");
  fs::path record = folder_.path() + "updater-started";
  {
    std::ofstream updater(bin / "velmora-update");
    updater << "#!/bin/sh\necho \"$@\" >> '" << record.string() << "'\n";
  }
  fs::permissions(bin / "velmora-update", fs::perms::owner_all, fs::perm_options::add);

  QProcess with_updater, without_updater;
  for (QProcess* process : {&with_updater, &without_updater}) {
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  }
  with_updater.start(QString::fromStdString((bin / "velmora").string()), {});
  without_updater.start(VELMORA_PROGRAM, {});
  // Both reach their login window (a second start at the login phase is no
  // second instance): both wrote their lines and stay up.
  bool both_started = PumpUntil([&] {
    return Count(OutputLogs(data_dir()), "1.29") == 2 && fs::exists(record) &&
           ReadFile(record) == "ver=1.29&auto=1\n";
  });
  EXPECT_TRUE(both_started) << OutputLogs(data_dir());
  EXPECT_EQ(with_updater.state(), QProcess::Running);
  EXPECT_EQ(without_updater.state(), QProcess::Running);
  for (QProcess* process : {&with_updater, &without_updater}) {
    process->kill();
    process->waitForFinished();
  }
  EXPECT_EQ(Count(OutputLogs(data_dir()), kSeparator), 2u);
}

}  // namespace
}  // namespace velmora
