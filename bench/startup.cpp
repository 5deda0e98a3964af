// Start-up: from process start until the program's first window is on the
// screen (mapped and viewable on the X server), velmora's login window side
// by side with a bare Qt Widgets program that shows one empty window. The
// target is velmora within 1.5 times the bare program (the "ratio" counter).
//
// Needs an X server without other windows: xvfb-run -a build/bench/bench_startup
// A desktop session also has a session bus, which both programs' first
// accessibility query connects to; without one, that query tries to launch
// a bus first. For a desktop's conditions:
//   dbus-run-session -- xvfb-run -a build/bench/bench_startup
// The runs share a data folder that an untimed first run prepared, as every
// start but the very first finds it; the program is killed once its window
// shows.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// True when a top-level window is viewable.
bool AnyWindowShown(xcb_connection_t* x, xcb_window_t root) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr);
  if (!tree) return false;
  bool shown = false;
  xcb_window_t* children = xcb_query_tree_children(tree);
  int count = xcb_query_tree_children_length(tree);
  std::vector<xcb_get_window_attributes_cookie_t> cookies;
  for (int i = 0; i < count; ++i) cookies.push_back(xcb_get_window_attributes(x, children[i]));
  for (auto cookie : cookies) {
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(x, cookie, nullptr);
    if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) shown = true;
    free(a);
  }
  free(tree);
  return shown;
}

void WaitUntil(xcb_connection_t* x, xcb_window_t root, bool shown) {
  while (AnyWindowShown(x, root) != shown)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// One connection for the whole run: the X server resets when its last
// client leaves, and would refuse the next benchmark meanwhile.
xcb_connection_t* Connection() {
  static xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  return x;
}

// One start of a program until its window shows, the program killed then.
struct Start {
  double seconds = 0;  // on the clock
  double cpu_ms = 0;   // processor time the program used
};

class Starter {
 public:
  Starter() : folder_(fs::temp_directory_path() / ("velmora-bench-" + std::to_string(getpid()))) {
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "data");
    env_text_ = {"VELMORA_DATA_DIR=" + (folder_ / "data").string() + "/",
                 "TMPDIR=" + folder_.string(), "QT_QPA_PLATFORM=xcb"};
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("VELMORA_DATA_DIR=", 0) && entry.rfind("TMPDIR=", 0) &&
          entry.rfind("QT_QPA_PLATFORM=", 0)) {
        env_text_.push_back(entry);
      }
    }
    for (std::string& entry : env_text_) env_.push_back(entry.data());
    env_.push_back(nullptr);
  }
  ~Starter() { fs::remove_all(folder_); }

  // False when the program could not start.
  bool Run(xcb_connection_t* x, xcb_window_t root, const char* program, Start* start) {
    char* argv[] = {const_cast<char*>(program), nullptr};
    auto begin = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, program, nullptr, nullptr, argv, env_.data()) != 0) return false;
    WaitUntil(x, root, true);
    auto shown = std::chrono::steady_clock::now();
    start->seconds = std::chrono::duration<double>(shown - begin).count();
    kill(child, SIGKILL);
    rusage usage{};
    wait4(child, nullptr, 0, &usage);
    start->cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    WaitUntil(x, root, false);
    return true;
  }

 private:
  fs::path folder_;
  std::vector<std::string> env_text_;
  std::vector<char*> env_;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// The two programs start in turn, the order swapped every round, so that
// both meet the same machine: a busy moment of the machine then shows in
// both instead of in one. The iteration time is velmora's; the counters
// give both programs' medians and means (ms) and the ratio of the medians.
void BM_StartUpSideBySide(benchmark::State& state) {
  xcb_connection_t* x = Connection();
  if (xcb_connection_has_error(x)) {
    state.SkipWithError("no X server: run under xvfb-run -a");
    return;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  Starter starter;
  Start start;
  // The very first start of each prepares what every later start finds.
  if (!starter.Run(x, root, BARE_WINDOW_PROGRAM, &start) ||
      !starter.Run(x, root, VELMORA_PROGRAM, &start)) {
    state.SkipWithError("cannot start the programs");
    return;
  }
  std::vector<double> bare_ms, velmora_ms, bare_cpu_ms, velmora_cpu_ms;
  bool bare_first = true;
  for (auto _ : state) {
    Start bare, velmora;
    if (bare_first) starter.Run(x, root, BARE_WINDOW_PROGRAM, &bare);
    starter.Run(x, root, VELMORA_PROGRAM, &velmora);
    if (!bare_first) starter.Run(x, root, BARE_WINDOW_PROGRAM, &bare);
    bare_first = !bare_first;
    state.SetIterationTime(velmora.seconds);
    bare_ms.push_back(bare.seconds * 1e3);
    velmora_ms.push_back(velmora.seconds * 1e3);
    bare_cpu_ms.push_back(bare.cpu_ms);
    velmora_cpu_ms.push_back(velmora.cpu_ms);
  }
  state.counters["bare_median"] = Median(bare_ms);
  state.counters["velmora_median"] = Median(velmora_ms);
  state.counters["ratio"] = Median(velmora_ms) / Median(bare_ms);
  state.counters["bare_mean"] = Mean(bare_ms);
  state.counters["velmora_mean"] = Mean(velmora_ms);
  // Processor time until the program was killed, which the load of the
  // machine disturbs less than the time on the clock.
  state.counters["bare_cpu_median"] = Median(bare_cpu_ms);
  state.counters["velmora_cpu_median"] = Median(velmora_cpu_ms);
  state.counters["cpu_ratio"] = Median(velmora_cpu_ms) / Median(bare_cpu_ms);
}

BENCHMARK(BM_StartUpSideBySide)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
