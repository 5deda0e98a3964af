// What the authorization window's browser costs the desktop program, against
// velmora-sandbox on loopback, with the main window open: the time from the
// click on its "登录联盟" to the affiliate login page shown (Chromium started
// on the first click, the browser kept on later ones), and the resident
// memory of the process before the browser is first made and after, with the
// memory of Chromium's helper processes beside it. Run by hand
// (QT_QPA_PLATFORM=offscreen works):
//
//   build/bench/bench_auth_window
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/app_context.h"
#include "sandbox/sandbox.h"
#include "ui/browser/web_engine_browser.h"
#include "ui/frame_wnd.h"
#include "ui/taobao_auth_wnd.h"
#include "ui/web_browser.h"

namespace velmora {
namespace {

// Resident memory of one process in MiB; 0 when it cannot be read.
double ResidentMib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Resident memory of every process descended from this one, in MiB.
double ChildrenResidentMib(pid_t parent) {
  double total = 0;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool is_pid = false;
    const pid_t pid = entry.toInt(&is_pid);
    if (!is_pid) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) total += ResidentMib(pid) + ChildrenResidentMib(pid);
  }
  return total;
}

struct Scene {
  Scene() {
    SandboxOptions options;
    options.port = 0;
    options.backup_port = 0;
    sandbox = std::make_unique<Sandbox>(options);
    std::string error;
    if (!sandbox->Start(&error)) std::fprintf(stderr, "sandbox: %s\n", error.c_str());
    const std::string services = folder.filePath("services.cfg").toStdString();
    std::ofstream(services) << ServicesFileText(sandbox->HostAddress(SandboxHost::kPrimary),
                                                sandbox->HostAddress(SandboxHost::kBackup),
                                                options);
    // The main window's instance socket stays in this folder.
    qputenv("TMPDIR", folder.path().toUtf8());
    AppContext& app = App();
    app.data_dir = folder.path().toStdString() + "/";
    app.services = ReadServicesFile(services);
    app.user_id = 10002;
    // No affiliate session yet: the first poll enables "登录联盟".
    app.set_session_state(SessionState::kNotAuthorised);
    main_window = std::make_unique<CFrameWnd>();
    main_window->Create(nullptr, "Karvo分销系统");
    main_window->ShowWindow(true);
    main_window->SendMessage(kTimerMessage, CFrameWnd::kAuthPollTimer);
    auth_button = main_window->FindControl<QPushButton>("btn_show_taobao_auth");
    window = main_window->auth_window();
    QApplication::processEvents();
  }

  // Clicks "登录联盟" and waits until the login page's form is there.
  // Milliseconds.
  double ClickToLoginPage() {
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(auth_button, Qt::LeftButton);
    // One question to the page at a time; answers may outlive this call.
    struct Poll {
      bool asking = false;
      bool shown = false;
    };
    auto poll = std::make_shared<Poll>();
    while (!poll->shown && timer.elapsed() < 60000) {
      QTest::qWait(1);
      if (poll->asking) continue;
      poll->asking = true;
      window->browser()->RunJavaScript("document.getElementById('fm-login-id') ? 'yes' : 'no'",
                                       [poll](const std::string& answer) {
                                         poll->asking = false;
                                         poll->shown = poll->shown || answer == "yes";
                                       });
    }
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    window->ShowAuthWindow(false);
    return ms;
  }

  QTemporaryDir folder;
  std::unique_ptr<Sandbox> sandbox;
  std::unique_ptr<CFrameWnd> main_window;
  QPushButton* auth_button = nullptr;
  CTaobaoAuthWnd* window = nullptr;
};

Scene& TheScene() {
  static Scene* scene = new Scene();
  return *scene;
}

void BM_FirstShow(benchmark::State& state) {
  Scene& scene = TheScene();
  const pid_t self = getpid();
  const double before = ResidentMib(self);
  const double helpers_before = ChildrenResidentMib(self);
  for (auto _ : state) state.SetIterationTime(scene.ClickToLoginPage() / 1000.0);
  state.counters["rss_before_MiB"] = before;
  state.counters["rss_after_MiB"] = ResidentMib(self);
  state.counters["helpers_before_MiB"] = helpers_before;
  state.counters["helpers_after_MiB"] = ChildrenResidentMib(self);
}
BENCHMARK(BM_FirstShow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ShowAgain(benchmark::State& state) {
  Scene& scene = TheScene();
  for (auto _ : state) state.SetIterationTime(scene.ClickToLoginPage() / 1000.0);
  state.counters["rss_MiB"] = ResidentMib(getpid());
  state.counters["helpers_MiB"] = ChildrenResidentMib(getpid());
}
BENCHMARK(BM_ShowAgain)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  velmora::RegisterWebEngineBrowser();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
