#include "ui/startup.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <thread>

#include "app/app_context.h"
#include "app/log_writer.h"
#include "common/text.h"
#include "ui/frame_wnd.h"
#include "ui/krv_login_wnd.h"
#include "ui/message_box.h"
#include "ui/single_instance.h"
#include "ui/skin_font.h"

namespace velmora {
namespace {

// Started on every start and never waited for; a missing updater is fine.
// posix_spawn starts it without first copying this process's memory map, as
// a fork would while the login window is being built; the thread beside the
// window then only reaps it when it ends.
void StartUpdater(const AppContext& app) {
  std::thread([program = app.exe_dir + kUpdaterProgram,
               argument = FormatText(kUpdaterCommandLine, AppContext::version)]() mutable {
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return;
    // The updater starts with default signal handling and nothing blocked.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    int error = posix_spawn(&child, program.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (error == 0) waitpid(child, nullptr, 0);
  }).detach();
}

// The main phase, after a login that brought a nickname: the main window,
// with the session loop running, until the user quits.
void RunMainWindow() {
  CFrameWnd window;
  if (!window.Create(nullptr, "Karvo分销系统")) return;
  window.supervisor().StartSessionLoop();
  window.CenterWindow();
  window.ShowModal();
}

}  // namespace

int RunDesktopProgram(int argc, char** argv) {
  UseOrderTimeZone();
  FontConfigurationLoad fonts;
  QApplication application(argc, argv);
  fonts.Wait();
  // Windows end their own modal loops; hiding the last one must not end the
  // program behind start-up's back.
  QApplication::setQuitOnLastWindowClosed(false);
  RunStartUp(CommandLineFromArgs(argc, argv));
  return 0;
}

StartUpEnd RunStartUp(const std::string& command_line) {
  if (InstanceRunning(kMainWindowClass)) {
    ShowMessageBox(BoxKind::kPlain, "合伙人系统",
                   "检测到已经运行Karvo合伙人分佣系统，点确定显示！");
    SendToInstance(kMainWindowClass, kShowMainWindowMessage);
    return StartUpEnd::kOtherInstanceShown;
  }

  AppContext& app = App();
  InitializeAppContext(app, command_line);
  StartUpdater(app);

  int login_result = 0;
  {
    CKrvLoginWnd login;
    if (login.Create(nullptr, "用户登录 - Karvo分销系统")) {
      login.CenterWindow();
      login_result = login.ShowModal();
    }
  }
  if (login_result == 0 || app.nickname.empty()) return StartUpEnd::kLoginClosed;
  RunMainWindow();
  return StartUpEnd::kMainWindowClosed;
}

}  // namespace velmora
