// The main window's log under load: 10000 lines from four threads while the
// window runs. Reports how many lines a second reach the list and the longest
// time the window thread's event loop went without turning (the stall a user
// would feel as a frozen window; a frame is 16 ms).
//
// Run on the offscreen platform (QT_QPA_PLATFORM=offscreen) or under Xvfb.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.h"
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
  int64_t lines = 0;
  for (auto _ : state) {
    // A zero timer fires on every turn of the loop; the gap between two
    // firings is how long one turn took.
    QElapsedTimer since_turn;
    int64_t stall_ns = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      stall_ns = std::max<int64_t>(stall_ns, since_turn.nsecsElapsed());
      since_turn.restart();
    });
    probe.start(0);
    since_turn.start();

    std::thread producer([&window] {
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
      window.AddLogLine(kLastLine);
    });
    auto done = [&] {
      int rows = list->rowCount();
      return rows > 0 && list->item(rows - 1, 1)->text() == QString::fromUtf8(" ") + kLastLine;
    };
    while (!done()) QApplication::processEvents(QEventLoop::AllEvents);
    producer.join();
    probe.stop();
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
}
BENCHMARK(BM_MainWindowLogFromFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
