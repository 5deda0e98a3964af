// Start-up: from process start until the program's first window is on the
// screen (mapped and viewable on the X server), velmora's login window side
// by side with a bare Qt Widgets program that shows one empty window. The
// target is velmora within 1.5 times the bare program.
//
// Needs an X server without other windows: xvfb-run -a build/bench/bench_startup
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

void StartToWindow(benchmark::State& state, const char* program) {
  xcb_connection_t* x = Connection();
  if (xcb_connection_has_error(x)) {
    state.SkipWithError("no X server: run under xvfb-run -a");
    return;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  fs::path folder = fs::temp_directory_path() / ("velmora-bench-" + std::to_string(getpid()));
  double child_cpu_ms = 0;
  fs::remove_all(folder);
  fs::create_directories(folder / "data");
  // One run until the window shows: its time on the clock and the
  // processor time the program used; false when it could not start.
  auto run = [&](double& seconds, double& cpu_ms) {
    std::string data = "VELMORA_DATA_DIR=" + (folder / "data").string() + "/";
    std::string tmp = "TMPDIR=" + folder.string();
    std::vector<std::string> env_text = {data, tmp, "QT_QPA_PLATFORM=xcb"};
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("VELMORA_DATA_DIR=", 0) && entry.rfind("TMPDIR=", 0) &&
          entry.rfind("QT_QPA_PLATFORM=", 0)) {
        env_text.push_back(entry);
      }
    }
    std::vector<char*> env;
    for (std::string& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};

    auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, program, nullptr, nullptr, argv, env.data()) != 0) return false;
    WaitUntil(x, root, true);
    auto shown = std::chrono::steady_clock::now();
    seconds = std::chrono::duration<double>(shown - start).count();
    kill(child, SIGKILL);
    rusage usage{};
    wait4(child, nullptr, 0, &usage);
    cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    WaitUntil(x, root, false);
    return true;
  };
  double seconds = 0, cpu_ms = 0;
  if (!run(seconds, cpu_ms)) {
    state.SkipWithError("cannot start the program");
    return;
  }
  for (auto _ : state) {
    run(seconds, cpu_ms);
    state.SetIterationTime(seconds);
    child_cpu_ms += cpu_ms;
  }
  // Processor time the program used until it was killed, which the load of
  // the machine disturbs less than the time on the clock.
  state.counters["child_cpu_ms"] =
      benchmark::Counter(child_cpu_ms / static_cast<double>(state.iterations()));
  fs::remove_all(folder);
}

void BM_BareQtWindow(benchmark::State& state) { StartToWindow(state, BARE_WINDOW_PROGRAM); }
void BM_VelmoraLoginWindow(benchmark::State& state) { StartToWindow(state, VELMORA_PROGRAM); }

BENCHMARK(BM_BareQtWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_VelmoraLoginWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
