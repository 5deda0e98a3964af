// The main window's log under load: 10000 lines from four threads while the
// window runs its event loop. Reports how many lines a second reach the list
// and the longest stall of the window thread (the time a user's click would
// have waited; a frame is 16 ms), measured two ways:
//   - longest_stall_ms: a probe thread posts a stamped call to the window
//     thread every millisecond; the longest wait from posting to running;
//   - longest_timer_late_ms: a precise 4 ms timer on the window thread; the
//     most it fired after it was due.
//
// Run on the offscreen platform (QT_QPA_PLATFORM=offscreen) or under Xvfb.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "ui/browser/web_engine_browser.h"
#include "ui/frame_wnd.h"

namespace velmora::bench {
namespace {

constexpr int kThreads = 4;
constexpr int kLinesPerThread = 2500;
constexpr char kLastLine[] = "最后一行";

void BM_MainWindowLogFromFourThreads(benchmark::State& state) {
  // A data folder of its own, left in the temporary folder.
  char folder[] = "/tmp/velmora-bench-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  setenv("VELMORA_DATA_DIR", (std::string(folder) + "/data/").c_str(), 1);
  setenv("VELMORA_REGISTRY_FILE", (std::string(folder) + "/registry").c_str(), 1);
  ResetAppForTest();
  InitializeAppContext(App(), "velmora-bench");
  CFrameWnd window;
  window.Create(nullptr, "Karvo分销系统");
  window.ShowWindow(true);
  auto* list = window.FindControl<QTableWidget>("list_log");

  std::vector<int64_t> stalls_ns;  // the longest of each run
  int64_t timer_late_ns = 0;
  int64_t lines = 0;
  int run = 0;
  for (auto _ : state) {
    // Each run ends on a line of its own: the list still ends on the last
    // run's.
    std::string last_line = kLastLine + std::to_string(++run);
    using Clock = std::chrono::steady_clock;
    // Calls to the window thread posted from the probe thread, each stamped
    // with when it was posted; they queue behind whatever the window thread
    // has to do, as input would.
    QObject receiver;
    int64_t stall_ns = 0;
    std::atomic<bool> probing{true};
    std::thread probe([&] {
      while (probing) {
        Clock::time_point posted = Clock::now();
        QMetaObject::invokeMethod(
            &receiver,
            [&stall_ns, posted] {
              stall_ns = std::max<int64_t>(
                  stall_ns,
                  std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - posted)
                      .count());
            },
            Qt::QueuedConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    // A timer on the window thread: how late it fires after it was due.
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QElapsedTimer since_beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
      timer_late_ns = std::max<int64_t>(timer_late_ns, since_beat.nsecsElapsed() - 4000000);
      since_beat.restart();
    });
    beat.start(4);
    since_beat.start();

    std::thread producer([&window, &last_line] {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&window, t] {
          for (int i = 0; i < kLinesPerThread; ++i) {
            window.AddLog("线程%d 准备获取 2026-05-20 14:00:00到2026-05-20 14:20:00 的订单数据 %d",
                          t, i);
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      window.AddLogLine(last_line);
    });
    // The window thread runs its event loop, as it does under the window's
    // modal run, until the last line is in the list.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
      int rows = list->rowCount();
      if (rows > 0 && list->item(rows - 1, 1)->text() == ToQt(" " + last_line)) {
        loop.quit();
      }
    });
    check.start(1);
    loop.exec();
    producer.join();
    probing = false;
    probe.join();
    beat.stop();
    stalls_ns.push_back(stall_ns);
    lines += kThreads * kLinesPerThread + 1;
  }
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
  // The worst run, and the typical one: on a shared machine a single run can
  // lose the processor to other work.
  std::sort(stalls_ns.begin(), stalls_ns.end());
  if (!stalls_ns.empty()) {
    state.counters["longest_stall_ms"] = static_cast<double>(stalls_ns.back()) / 1e6;
    state.counters["median_run_stall_ms"] =
        static_cast<double>(stalls_ns[stalls_ns.size() / 2]) / 1e6;
  }
  state.counters["longest_timer_late_ms"] = static_cast<double>(timer_late_ns) / 1e6;
}
BENCHMARK(BM_MainWindowLogFromFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  // The main window checks the browser engine's version at its start, as in
  // the program.
  velmora::RegisterWebEngineBrowser();
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
