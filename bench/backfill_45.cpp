// The first 45-day back-fill of a busy account (about 200000 lines) against
// velmora-sandbox, run as its own process so this process holds only the
// client. The client's Env is a FakeEnv: the system's pauses (10 ms between
// steps, retry waits) take no real time, so what is measured is the work.
//
// Reported (counters and a closing table):
// - wall time of SyncDateRange(45) and the real time spent inside HTTP
//   exchanges (curl_easy_perform, interposed below), so local cost = wall -
//   HTTP;
// - of that local cost, the time spent releasing each exchange's handle,
//   which closes its connection (over loopback this includes the server's
//   side of the close), and the ratio without it;
// - where the wall time goes: fetch, merge and diff, upload, store (the store
//   and the building of the next batch run beside the uploads);
// - CPU time of the sync thread and of the whole client process;
// - the unavoidable parts measured alone in the same run: parsing the very
//   pages the run downloaded (fetched again after the run) and saving the
//   merged lines into a fresh table with one SaveDataToDB call;
// - peak resident memory during the run against the bytes of JSON received.
// Targets: local cost <= 1.5 x (parse + save); peak memory <= 3 x JSON bytes.
//
// Run: build/bench/bench_backfill_45 (VELMORA_SANDBOX_BIN overrides where
// velmora-sandbox is found; VELMORA_BENCH_DAILY_LINES the daily volume).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "common/time_text.h"
#include "net/account_client.h"
#include "net/http_client.h"
#include "net/order_page.h"
#include "net/session_client.h"
#include "orders/order_record.h"
#include "platform/fake_env.h"
#include "platform/folders.h"
#include "store/order_table.h"
#include "support/recording_views.h"
#include "sync/backfill.h"
#include "sync/sync_control.h"

extern char** environ;

namespace {

std::atomic<int64_t> g_http_fetch_ns{0};
std::atomic<int64_t> g_http_upload_ns{0};
std::atomic<int64_t> g_http_other_ns{0};
std::atomic<int64_t> g_received_bytes{0};
std::atomic<int64_t> g_perform_ns{0};  // every exchange, captured or not
std::atomic<int64_t> g_close_ns{0};
std::atomic<bool> g_capture{false};
std::mutex g_urls_mutex;
std::vector<std::string> g_result_urls;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t CpuNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

}  // namespace

// Every HTTP exchange of the client ends up here: time it, count what came
// back, and remember the result pages the order fetch downloaded.
extern "C" CURLcode curl_easy_perform(CURL* handle) {
  using Perform = CURLcode (*)(CURL*);
  static Perform real = reinterpret_cast<Perform>(dlsym(RTLD_NEXT, "curl_easy_perform"));
  int64_t start = SteadyNs();
  CURLcode code = real(handle);
  int64_t spent = SteadyNs() - start;
  g_perform_ns += spent;
  if (!g_capture) return code;
  char* url = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
  curl_off_t bytes = 0;
  curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
  g_received_bytes += bytes;
  std::string address = url ? url : "";
  if (address.find("/results/") != std::string::npos) {
    g_http_fetch_ns += spent;
    std::lock_guard<std::mutex> lock(g_urls_mutex);
    g_result_urls.push_back(address);
  } else if (address.find("/get-sc-orders") != std::string::npos) {
    g_http_fetch_ns += spent;
  } else if (address.find("/upload") != std::string::npos) {
    g_http_upload_ns += spent;
  } else {
    g_http_other_ns += spent;
  }
  return code;
}

// Releasing a handle closes its connection. Over loopback the kernel runs the
// server's side of that close (its FIN handling, waking its thread) inside
// this call, so the time is shown apart.
extern "C" void curl_easy_cleanup(CURL* handle) {
  using Cleanup = void (*)(CURL*);
  static Cleanup real = reinterpret_cast<Cleanup>(dlsym(RTLD_NEXT, "curl_easy_cleanup"));
  int64_t start = SteadyNs();
  real(handle);
  if (g_capture) g_close_ns += SteadyNs() - start;
}

namespace velmora {
namespace {

// velmora-sandbox as a child process on free ports.
class SandboxProcess {
 public:
  bool Start(const std::string& data_dir, int daily_lines, std::string* error) {
    const char* configured = std::getenv("VELMORA_SANDBOX_BIN");
    std::string program =
        configured ? configured : ExecutableFolder() + "../sandbox/velmora-sandbox";
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string lines = std::to_string(daily_lines);
    std::vector<std::string> args = {program,         "--port", "0",      "--backup-port", "0",
                                     "--daily-lines", lines,    "--data", data_dir};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      *error = "cannot start " + program;
      return false;
    }
    FILE* reader = fdopen(out[0], "r");
    char line[512] = {};
    bool got = std::fgets(line, sizeof line, reader) != nullptr;
    // Keep reading (and dropping) its output so it never blocks on a full pipe.
    std::thread([reader] {
      char rest[512];
      while (std::fgets(rest, sizeof rest, reader) != nullptr) {
      }
      std::fclose(reader);
    }).detach();
    if (!got ||
        std::sscanf(line, "velmora-sandbox listening: primary 127.0.0.1:%d backup 127.0.0.1:%d",
                    &primary_, &backup_) != 2) {
      *error = std::string("unexpected first line from the sandbox: ") + line;
      return false;
    }
    return true;
  }

  ~SandboxProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  int primary() const { return primary_; }
  int backup() const { return backup_; }

 private:
  pid_t pid_ = 0;
  int primary_ = 0;
  int backup_ = 0;
};

int64_t ProcStatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
  }
  return 0;
}

void ResetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

double Seconds(int64_t ns) { return static_cast<double>(ns) / 1e9; }

void BM_FirstBackfill45Days(benchmark::State& state) {
  const char* volume = std::getenv("VELMORA_BENCH_DAILY_LINES");
  int daily_lines = volume ? std::atoi(volume) : 4800;  // ~200000 lines in 45 days

  char folder_template[] = "/tmp/velmora-bench-XXXXXX";
  std::string folder = mkdtemp(folder_template);
  folder += "/";
  SandboxProcess sandbox;
  std::string error;
  if (!sandbox.Start(folder + "sandbox", daily_lines, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::string primary = "127.0.0.1:" + std::to_string(sandbox.primary());
  std::string backup = "127.0.0.1:" + std::to_string(sandbox.backup());
  {
    std::ofstream services(folder + "services.cfg");
    services << "[services]\naccount_api=" << primary << "/v1\noauth_service=" << primary
             << "\norder_api=" << primary << "/v1\norder_api_fallback=" << backup
             << "/v1\nupload_api=" << primary << "/api\nupload_api_backup=" << backup << "/api\n";
  }
  setenv("VELMORA_DATA_DIR", (folder + "data/").c_str(), 1);
  setenv("VELMORA_SERVICES", (folder + "services.cfg").c_str(), 1);
  setenv("VELMORA_REGISTRY_FILE", (folder + "registry").c_str(), 1);

  FakeEnv env(DefaultEnv().LocalNow());
  AppContext& app = App();
  app.env = &env;
  InitializeAppContext(app, "bench_backfill_45");
  RecordingLoginView view;
  RecordingPrompter prompter;
  if (!RunLoginAttempt(view, prompter, LoginInput{"13800000001", "demo123", false})) {
    state.SkipWithError("login against the sandbox failed");
    return;
  }
  RefreshSession();
  if (app.session_state() != SessionState::kAuthorised) {
    state.SkipWithError("no affiliate session");
    return;
  }

  RecordingLogSink sink;
  SyncControl control(env, sink);
  int fetched = 0;
  int64_t wall_ns = 0, cpu_ns = 0, process_cpu_ns = 0;
  for (auto _ : state) {
    ResetPeakMemory();
    g_capture = true;
    int64_t start = SteadyNs();
    int64_t cpu_start = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    int64_t process_cpu_start = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
    fetched = SyncDateRange(control, 45);
    cpu_ns = CpuNs(CLOCK_THREAD_CPUTIME_ID) - cpu_start;
    process_cpu_ns = CpuNs(CLOCK_PROCESS_CPUTIME_ID) - process_cpu_start;
    wall_ns = SteadyNs() - start;
    g_capture = false;
  }
  int64_t peak_kb = ProcStatusKb("VmHWM:");

  // The unavoidable parts, alone: the same pages parsed again (without the
  // network: downloaded first), and the merged lines saved in one call.
  // Downloading them again also shows what the HTTP client costs around each
  // exchange (its set-up and the conversions of the reply), outside curl.
  std::vector<HttpResponse> pages;
  int64_t client_overhead_ns = 0;
  {
    HttpClient client(app.log_dir);
    std::lock_guard<std::mutex> lock(g_urls_mutex);
    pages.resize(g_result_urls.size());
    int64_t perform_before = g_perform_ns;
    int64_t download_start = SteadyNs();
    for (size_t i = 0; i < g_result_urls.size(); ++i) client.Get(pages[i], g_result_urls[i]);
    client_overhead_ns = SteadyNs() - download_start - (g_perform_ns - perform_before);
  }
  std::vector<OrderRecord> lines;
  int64_t parse_start = SteadyNs();
  for (const HttpResponse& page : pages) ParseOrderPage(page, 1, lines);
  int64_t parse_ns = SteadyNs() - parse_start;
  pages.clear();
  CleanOrderTexts(lines);
  std::vector<OrderRecord> merged =
      MergeOrderLines(std::move(lines), app.Session().alimama_member_id);
  OrderTable fresh(folder + "alone.db", [](const std::string&) {});
  int64_t save_start = SteadyNs();
  fresh.SaveDataToDB(1, merged);
  int64_t save_ns = SteadyNs() - save_start;
  // For comparison: the same lines saved in batches of 500, as the sync
  // stores what the partner system accepted batch by batch.
  OrderTable batched(folder + "batched.db", [](const std::string&) {});
  int64_t batched_start = SteadyNs();
  for (size_t offset = 0; offset < merged.size(); offset += 500) {
    std::vector<OrderRecord> batch(merged.begin() + offset,
                                   merged.begin() + std::min(offset + 500, merged.size()));
    batched.SaveDataToDB(1, batch);
  }
  int64_t batched_ns = SteadyNs() - batched_start;

  int64_t http_ns = g_http_fetch_ns + g_http_upload_ns + g_http_other_ns;
  int64_t local_ns = wall_ns - http_ns;
  int64_t unavoidable_ns = parse_ns + save_ns;
  double json_mb = static_cast<double>(g_received_bytes) / (1 << 20);
  double peak_mb = static_cast<double>(peak_kb) / 1024;
  const SyncPhaseTimes& phases = control.phase_times;
  auto share = [&](int64_t ns) { return 100.0 * static_cast<double>(ns) / wall_ns; };

  state.counters["lines_fetched"] = fetched;
  state.counters["lines_merged"] = static_cast<double>(merged.size());
  state.counters["wall_s"] = Seconds(wall_ns);
  state.counters["http_s"] = Seconds(http_ns);
  state.counters["local_s"] = Seconds(local_ns);
  state.counters["thread_cpu_s"] = Seconds(cpu_ns);
  state.counters["client_cpu_s"] = Seconds(process_cpu_ns);
  state.counters["parse_alone_s"] = Seconds(parse_ns);
  state.counters["save_alone_s"] = Seconds(save_ns);
  state.counters["save_batches_alone_s"] = Seconds(batched_ns);
  state.counters["page_gets_client_overhead_s"] = Seconds(client_overhead_ns);
  state.counters["local_over_unavoidable"] =
      static_cast<double>(local_ns) / static_cast<double>(unavoidable_ns);
  state.counters["closing_connections_s"] = Seconds(g_close_ns);
  state.counters["json_MiB"] = json_mb;
  state.counters["peak_MiB"] = peak_mb;
  state.counters["peak_over_json"] = peak_mb / json_mb;

  std::printf(
      "\nfirst 45-day back-fill: %d lines fetched, %zu merged, %.1f MiB of JSON received\n"
      "  wall %.2f s: fetch %.1f%% (HTTP %.1f%%), merge+diff %.1f%%, upload %.1f%% (HTTP %.1f%%),"
      " store %.1f%%\n"
      "  (the store and the next batch's body are done beside the uploads, so shares overlap)\n"
      "  local cost (wall - HTTP) %.2f s; CPU of the sync thread %.2f s, of the whole client"
      " %.2f s\n"
      "  unavoidable alone: parse %.2f s + save %.2f s = %.2f s -> local/unavoidable %.2f"
      " (target <= 1.5)\n"
      "  of the local cost, releasing the handles (closing each exchange's connection) %.2f s;"
      " without it %.2f\n"
      "  the same save in batches of 500, alone: %.2f s\n"
      "  the HTTP client around the %zu page downloads alone, outside curl: %.2f s\n"
      "  peak memory %.1f MiB -> %.2f x the JSON received (target <= 3)\n",
      fetched, merged.size(), json_mb, Seconds(wall_ns), share(phases.fetch_ns),
      share(g_http_fetch_ns), share(phases.merge_diff_ns), share(phases.upload_ns),
      share(g_http_upload_ns), share(phases.store_ns), Seconds(local_ns), Seconds(cpu_ns),
      Seconds(process_cpu_ns), Seconds(parse_ns), Seconds(save_ns), Seconds(unavoidable_ns),
      static_cast<double>(local_ns) / static_cast<double>(unavoidable_ns), Seconds(g_close_ns),
      static_cast<double>(local_ns - g_close_ns) / static_cast<double>(unavoidable_ns),
      Seconds(batched_ns), g_result_urls.size(), Seconds(client_overhead_ns), peak_mb,
      peak_mb / json_mb);
  std::fflush(stdout);
  std::string remove = "rm -rf '" + folder + "'";
  if (std::system(remove.c_str()) != 0)
    std::fprintf(stderr, "could not remove %s\n", folder.c_str());
}
BENCHMARK(BM_FirstBackfill45Days)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
